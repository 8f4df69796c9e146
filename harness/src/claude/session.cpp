#include "harness/claude/session.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/utf8.hpp"
#include "harness/claude/launch.hpp"
#include "harness/claude/parse.hpp"
#include "stderr_tail.hpp"

namespace harness::claude {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kTailLines = 40;

// What the two output readers share with the session.
struct Shared {
    std::atomic<bool> busy{false};
    std::atomic<bool> interrupted{false};

    StderrTail tail{kTailLines};

    // Owned by the standard-output reader thread.
    UpdateSender tx;
    std::optional<std::uint64_t> context_used;
    std::optional<std::string> session_id;  // of the last `Started` sent
    std::optional<double> total_cost;       // the process's running total at the last result
    bool done = false;

    // Ends the reader: the agent's output is over, so its last standard-error lines go out in
    // `Exited`. A short grace lets the standard-error reader catch up with a child that wrote
    // to both streams just before exiting.
    void finish() {
        done = true;
        tx.send(Update{Exited{tail.text(1s)}});
        tx = UpdateSender{};
    }

    bool send(Update u) {
        if (tx.send(std::move(u))) return true;
        done = true;  // nobody listens any more
        tx = UpdateSender{};
        return false;
    }

    void on_stdout(std::string_view line) {
        if (done) return;
        if (!common::utf8::valid(line)) {
            finish();
            return;
        }
        for (auto& item : parse_line(line)) {
            if (auto* u = std::get_if<Update>(&item)) {
                // The agent announces its session again at the start of every request.
                if (auto* s = std::get_if<Started>(u)) {
                    if (session_id == s->session_id) continue;
                    session_id = s->session_id;
                }
                if (!send(std::move(*u))) return;
            } else if (auto* c = std::get_if<ContextUsed>(&item)) {
                context_used = c->tokens;
            } else if (auto* r = std::get_if<TurnResult>(&item)) {
                if (!on_result(std::move(*r))) return;
            }
        }
    }

    // False when nobody listens any more.
    bool on_result(TurnResult r) {
        const bool was_busy = busy.exchange(false, std::memory_order_acq_rel);
        std::optional<double> cost;
        if (r.cost_usd) {
            // The difference of two running totals, rounded to a trillionth of a dollar so that
            // no floating-point remainder shows (0.03 - 0.02 is not quite 0.01).
            const double diff = total_cost && *r.cost_usd >= *total_cost ? *r.cost_usd - *total_cost : *r.cost_usd;
            cost = std::round(diff * 1e12) / 1e12;
            total_cost = r.cost_usd;
        }
        std::optional<Usage> usage;
        if (r.context_window && context_used) usage = Usage{*context_used, *r.context_window};
        context_used.reset();
        const bool was_interrupted = interrupted.exchange(false, std::memory_order_acq_rel);
        const Outcome out = outcome(was_interrupted, r.subtype, r.is_error);
        // A successful result with no request behind it ends nothing. A failed one does: the
        // agent reports a failure to start before it reads the first request.
        if (!was_busy && out != Outcome::Failed) return true;

        TurnEnd end;
        end.outcome = out;
        end.message = std::move(r.result);
        if (!end.message && out == Outcome::Failed) end.message = failure_reason(r.errors);
        end.denied = std::move(r.denied);
        end.cost_usd = cost;
        end.duration_ms = r.duration_ms;
        if (usage && !send(*usage)) return false;
        return send(std::move(end));
    }

    // The agent's own reasons, else what it last wrote to standard error: a failure that
    // names no reason is usually followed by the process's exit, so its error stream is
    // given a moment to end.
    std::optional<std::string> failure_reason(const std::vector<std::string>& errors) {
        if (!errors.empty()) {
            std::string text;
            for (const auto& e : errors) text += (text.empty() ? "" : "\n") + e;
            return text;
        }
        std::string t = tail.text(1s);
        if (t.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
        return t;
    }

    static Outcome outcome(bool was_interrupted, const std::string& subtype, bool is_error) {
        const bool success = subtype == "success";
        if (was_interrupted) {
            if (!success) return Outcome::Cancelled;
            return is_error ? Outcome::Failed : Outcome::Completed;
        }
        if (is_error) return Outcome::Failed;
        return success ? Outcome::Completed : Outcome::Failed;
    }
};

}  // namespace

struct ClaudeSession::Impl {
    std::optional<common::Child> child;
    bool stdin_open = true;
    std::mutex write_mu;
    std::optional<UpdateReceiver> updates;
    std::shared_ptr<Shared> shared;
    std::atomic<std::uint64_t> next_interrupt{1};
    LaunchFiles files;

    explicit Impl(LaunchFiles f) : files(std::move(f)) {}
};

ClaudeSession::ClaudeSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<ClaudeSession>> ClaudeSession::spawn(const fs::path& program, const StartOptions& options,
                                                            const common::EnvList& env) {
    auto files = LaunchFiles::create(options);
    if (!files) return std::unexpected(files.error());

    auto shared = std::make_shared<Shared>();
    auto [tx, rx] = common::channel<Update>();
    shared->tx = std::move(tx);

    common::Command cmd;
    cmd.program = program;
    cmd.args = args(options, files->mcp_config_file());
    cmd.cwd = options.cwd;
    cmd.env = env;
    cmd.inherit_env = false;

    common::LineHandlers handlers;
    handlers.on_stdout = [shared](std::string_view line) { shared->on_stdout(line); };
    handlers.on_stdout_eof = [shared] {
        if (!shared->done) shared->finish();
    };
    handlers.on_stderr = [shared](std::string_view line) { shared->tail.line(line); };
    handlers.on_stderr_eof = [shared] { shared->tail.ended(); };

    auto child = common::Child::spawn(cmd, std::move(handlers));
    if (!child) return std::unexpected(Error::io(child.error()));

    auto impl = std::make_unique<Impl>(std::move(*files));
    impl->child.emplace(std::move(*child));
    impl->updates.emplace(std::move(rx));
    impl->shared = std::move(shared);
    return std::unique_ptr<ClaudeSession>(new ClaudeSession(std::move(impl)));
}

ClaudeSession::~ClaudeSession() {
    if (!impl_ || !impl_->child) return;
    if (auto s = impl_->child->try_wait(); !s || !*s) close();
}

Result<void> ClaudeSession::send(const common::json& message) {
    std::lock_guard lock(impl_->write_mu);
    if (!impl_->stdin_open || !impl_->child) return std::unexpected(Error::exited());
    if (!impl_->child->write(common::dump_compact(message) + "\n")) return std::unexpected(Error::exited());
    return {};
}

Result<void> ClaudeSession::prompt(std::string_view text) {
    impl_->shared->interrupted.store(false, std::memory_order_release);
    impl_->shared->busy.store(true, std::memory_order_release);
    common::json msg = {{"message", {{"content", std::string(text)}, {"role", "user"}}}, {"type", "user"}};
    return send(msg);
}

Result<void> ClaudeSession::cancel() {
    if (!impl_->shared->busy.load(std::memory_order_acquire)) return {};
    impl_->shared->interrupted.store(true, std::memory_order_release);
    const std::uint64_t n = impl_->next_interrupt.fetch_add(1);
    common::json msg = {{"request", {{"subtype", "interrupt"}}},
                        {"request_id", "interrupt-" + std::to_string(n)},
                        {"type", "control_request"}};
    return send(msg);
}

std::optional<UpdateReceiver> ClaudeSession::take_updates() {
    auto r = std::move(impl_->updates);
    impl_->updates.reset();
    return r;
}

void ClaudeSession::close() {
    if (!impl_->child) return;
    {
        std::lock_guard lock(impl_->write_mu);
        impl_->stdin_open = false;
    }
    impl_->child->shutdown(5s, 50ms);
    impl_->files.remove();
}

Result<std::unique_ptr<HarnessSession>> ClaudeDriver::start(const StartOptions& options) const {
    auto s = ClaudeSession::spawn(program_, options, clean_env(program_));
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<HarnessSession>(std::move(*s));
}

std::vector<ModelChoice> ClaudeDriver::models() const {
    return {{"opus", "Opus"}, {"sonnet", "Sonnet"}, {"haiku", "Haiku"}};
}

}  // namespace harness::claude
