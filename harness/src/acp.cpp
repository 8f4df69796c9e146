#include "harness/acp.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "stderr_tail.hpp"

namespace harness {

namespace fs = std::filesystem;
using common::json;
using common::member;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kTailLines = 40;

std::uint64_t id_of(const json& v) { return common::u64_of(member(v, "id")).value_or(0); }

// What the reader threads share with the connection.
struct Shared {
    StderrTail tail{kTailLines};

    // Owned by the standard-output reader thread.
    common::Sender<AcpEvent> tx;
    bool done = false;

    // The output is over: one Exited event carries the last standard-error lines. A short
    // grace lets the standard-error reader catch up with a child that wrote both just before
    // it ended.
    void finish() {
        done = true;
        tx.send(AcpExited{tail.text(1s)});
        tx = common::Sender<AcpEvent>{};
    }

    void on_stdout(std::string_view line) {
        if (done) return;
        if (!common::utf8::valid(line)) {
            finish();
            return;
        }
        auto ev = acp_event_from_line(line);
        if (!ev) return;
        if (!tx.send(std::move(*ev))) {
            done = true;
            tx = common::Sender<AcpEvent>{};
        }
    }
};

}  // namespace

std::optional<AcpEvent> acp_event_from_line(std::string_view line) {
    auto parsed = common::parse(line);
    if (!parsed) return std::nullopt;
    const json& v = *parsed;
    const json* method = member(v, "method");
    if (method) {
        std::string m = method->is_string() ? method->get<std::string>() : std::string();
        const json* params = member(v, "params");
        json p = params ? *params : json(nullptr);
        if (member(v, "id")) return AcpRequest{std::move(m), std::move(p), id_of(v)};
        return AcpNotification{std::move(m), std::move(p)};
    }
    AcpResponse r;
    r.id = id_of(v);
    if (const json* err = member(v, "error")) {
        const json* msg = member(*err, "message");
        if (msg && msg->is_string() && !msg->get_ref<const std::string&>().empty())
            r.result = std::unexpected(msg->get<std::string>());
        else
            r.result = std::unexpected(common::dump_compact(*err));
    } else {
        const json* res = member(v, "result");
        r.result = res ? *res : json(nullptr);
    }
    return r;
}

struct Acp::Impl {
    std::optional<common::Child> child;
    std::mutex stdin_mu;
    bool stdin_open = true;
    std::atomic<std::uint64_t> next_id{1};
    std::mutex incoming_mu;
    common::Receiver<AcpEvent> incoming;
    std::mutex pending_mu;
    std::deque<AcpEvent> pending;
    std::shared_ptr<Shared> shared;
    std::mutex close_mu;
};

Acp::Acp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Acp::~Acp() {
    // Dropped without close: the agent sees the end of its input; the child handle's own
    // teardown then stops and reaps whatever is left.
    if (impl_ && impl_->child) {
        {
            std::lock_guard lock(impl_->stdin_mu);
            impl_->stdin_open = false;
        }
        impl_->child->close_stdin();
    }
}

Result<std::shared_ptr<Acp>> Acp::spawn(const fs::path& program, const std::vector<std::string>& args,
                                        const common::EnvList& env, const fs::path& cwd) {
    auto shared = std::make_shared<Shared>();
    auto [tx, rx] = common::channel<AcpEvent>();
    shared->tx = std::move(tx);

    common::Command cmd;
    cmd.program = program;
    cmd.args = args;
    cmd.cwd = cwd;
    cmd.env = env;
    cmd.inherit_env = false;
    common::LineHandlers h;
    h.on_stdout = [shared](std::string_view line) { shared->on_stdout(line); };
    h.on_stdout_eof = [shared] {
        if (!shared->done) shared->finish();
    };
    h.on_stderr = [shared](std::string_view line) { shared->tail.line(line); };
    h.on_stderr_eof = [shared] { shared->tail.ended(); };
    auto child = common::Child::spawn(cmd, std::move(h));
    if (!child) {
        shared->tx = common::Sender<AcpEvent>{};
        return std::unexpected(Error::io(child.error()));
    }
    auto impl = std::make_unique<Impl>();
    impl->child.emplace(std::move(*child));
    impl->incoming = std::move(rx);
    impl->shared = std::move(shared);
    return std::shared_ptr<Acp>(new Acp(std::move(impl)));
}

Result<void> Acp::send(const json& message) {
    const std::string line = common::dump_compact(message) + "\n";
    std::lock_guard lock(impl_->stdin_mu);
    if (!impl_->stdin_open) return std::unexpected(Error::exited());
    if (!impl_->child->write(line)) return std::unexpected(Error::exited());
    return {};
}

std::uint64_t Acp::take_id() { return impl_->next_id.fetch_add(1); }

Result<void> Acp::send_request_with_id(std::uint64_t id, std::string_view method, const json& params) {
    return send(json{{"id", id}, {"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params}});
}

Result<std::uint64_t> Acp::send_request(std::string_view method, const json& params) {
    const std::uint64_t id = take_id();
    if (auto r = send_request_with_id(id, method, params); !r) return std::unexpected(r.error());
    return id;
}

Result<void> Acp::send_notification(std::string_view method, const json& params) {
    return send(json{{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params}});
}

Result<void> Acp::respond(std::uint64_t id, const json& result) {
    return send(json{{"id", id}, {"jsonrpc", "2.0"}, {"result", result}});
}

Result<std::optional<AcpEvent>> Acp::recv(std::chrono::milliseconds timeout) {
    std::lock_guard lock(impl_->incoming_mu);
    common::RecvStatus st;
    auto ev = impl_->incoming.recv_for(timeout, &st);
    if (st == common::RecvStatus::Closed) return std::unexpected(Error::exited());
    return ev;
}

Result<std::optional<AcpEvent>> Acp::next_event_timeout(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(impl_->pending_mu);
        if (!impl_->pending.empty()) {
            AcpEvent ev = std::move(impl_->pending.front());
            impl_->pending.pop_front();
            return std::optional<AcpEvent>(std::move(ev));
        }
    }
    return recv(timeout);
}

Result<json> Acp::call_with_timeout(std::string_view method, const json& params, std::chrono::milliseconds timeout) {
    auto id = send_request(method, params);
    if (!id) return std::unexpected(id.error());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<AcpEvent> aside;
    const auto timed_out = [&] { return Error::message(fmt::format("{} timed out", method)); };

    Result<json> result = std::unexpected(timed_out());
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            result = std::unexpected(timed_out());
            break;
        }
        std::optional<AcpEvent> ev;
        {
            std::lock_guard lock(impl_->pending_mu);
            if (!impl_->pending.empty()) {
                ev = std::move(impl_->pending.front());
                impl_->pending.pop_front();
            } else {
                auto got = recv(left);
                if (!got) {
                    result = std::unexpected(got.error());
                    break;
                }
                if (!*got) {
                    result = std::unexpected(timed_out());
                    break;
                }
                ev = std::move(**got);
            }
        }
        if (auto* r = std::get_if<AcpResponse>(&*ev); r && r->id == *id) {
            if (r->result)
                result = std::move(*r->result);
            else
                result = std::unexpected(Error::message(r->result.error()));
            break;
        }
        if (auto* x = std::get_if<AcpExited>(&*ev)) {
            result = std::unexpected(Error::message(fmt::format("{}: agent exited (code {}){}", method, "None",
                                                                x->stderr_tail.empty() ? "" : ": " + x->stderr_tail)));
            break;
        }
        aside.push_back(std::move(*ev));
    }
    {
        std::lock_guard lock(impl_->pending_mu);
        for (auto it = aside.rbegin(); it != aside.rend(); ++it) impl_->pending.push_front(std::move(*it));
    }
    return result;
}

void Acp::close() {
    std::lock_guard close_lock(impl_->close_mu);
    {
        std::lock_guard lock(impl_->stdin_mu);
        impl_->stdin_open = false;
    }
    impl_->child->shutdown(5s, 50ms);
}

}  // namespace harness
