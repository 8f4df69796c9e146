// Times opening a vault as a session (cold: the first open, with the snapshot store made;
// warm: a later start of the application on the same folder; and reopening the open folder),
// a request from `ask` to its `busy` event and to the agent's start with the Claude Code
// stand-in, and the topic overview and Stream page on a vault of many notebooks and months.
// The git command line doing comparable work on the same folder is timed in the same run.
//
//   bench_session [--files N] [--notebooks N] [--months N] [--claude PATH]
//
// Defaults: 10000 files, 1000 notebooks, 24 months; the stand-in from the build's peers folder.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "app_core/session.hpp"
#include "app_core/stream_views.hpp"
#include "app_core/topics.hpp"
#include "common/process.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/vault.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace app_core;

namespace {

// The default for b is evaluated at each call, so ms(t) measures up to the present moment, while
// ms(t, *b) gives the span between two recorded points.
double ms(Clock::time_point a, Clock::time_point b = Clock::now()) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Stands in for the application and records when events reach it. Events may arrive on another
// thread than the one that waits, so the stamps and done_ are touched only under mu_.
class BenchApp final : public AppHandle {
public:
    explicit BenchApp(fs::path data) : data_(std::move(data)) {}
    std::expected<fs::path, std::string> data_dir() const override { return data_; }
    std::expected<void, std::string> emit(std::string_view event, const common::ojson& payload) override {
        std::lock_guard lock(mu_);
        if (event == "stream") {
            const std::string kind = payload.value("kind", "");
            // A busy event that carries a turn marks the start, and one whose turn is null marks
            // the end. Only the first stamp of a round is kept, so later events of the same kind
            // cannot move the measured time.
            if (kind == "busy" && !payload["turn"].is_null() && !busy_) busy_ = Clock::now();
            if (kind == "model" && !model_) model_ = Clock::now();
            if (kind == "busy" && payload["turn"].is_null()) done_ = true;
        }
        cv_.notify_all();
        return {};
    }
    std::expected<void, std::string> open_url(std::string_view) override { return {}; }
    std::expected<fs::path, std::string> executable() const override { return fs::path("/usr/bin/true"); }

    // Has to run before the next ask: with the old stamps still set, emit would keep the earlier
    // round's times, and with done_ still true wait_done would return at once.
    void reset() {
        std::lock_guard lock(mu_);
        busy_.reset();
        model_.reset();
        done_ = false;
    }
    // The predicate is tested before sleeping, so a turn that ended before the call is not missed.
    // Returns false when 30 seconds pass without the end of the turn.
    bool wait_done() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return done_; });
    }
    std::optional<Clock::time_point> busy() {
        std::lock_guard lock(mu_);
        return busy_;
    }
    std::optional<Clock::time_point> model() {
        std::lock_guard lock(mu_);
        return model_;
    }

private:
    fs::path data_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Clock::time_point> busy_, model_;
    bool done_ = false;
};

void make_files(const fs::path& root, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        auto dir = root / "sources" / ("f" + std::to_string(i / 100));
        if (i % 100 == 0) fs::create_directories(dir);
        std::string s = "---\ntype: source\ntitle: Source " + std::to_string(i) + "\ntopics: [t" +
                        std::to_string(i % 50) + "]\n---\n# Source\n";
        while (s.size() < 1500) s += "A line of the quarterly review notes, kept for the benchmark.\n";
        std::ofstream(dir / ("s" + std::to_string(i) + ".md")) << s;
    }
}

void make_notebooks_and_months(const fs::path& root, std::size_t notebooks, std::size_t months) {
    fs::create_directories(root / "topics");
    const std::uint64_t start_ms = 1672531200000;  // 2023-01-01
    for (std::size_t i = 0; i < notebooks; ++i) {
        std::string s = "---\ntype: topic\nname: Topic " + std::to_string(i) + "\n---\n# Topic\n\n## Notes\n";
        // Gives every note the next day, counted over all notebooks, and wraps at months times 30
        // days. With 24 months that is 720 days, so the first note of notebook 240 lands on the
        // start day again. The remainder is taken before start_ms is added, and months must not be
        // 0 because it is part of the divisor.
        for (int n = 0; n < 3; ++n)
            s += "\n### t <!-- note:" +
                 vault_core::ids::new_id_at(start_ms + (i * 3 + n) * 86400000ull % (months * 30ull * 86400000ull)) +
                 " user -->\nA note about topic " + std::to_string(i) + ".\n";
        std::ofstream(root / "topics" / ("t" + std::to_string(i) + ".md")) << s;
    }
    fs::create_directories(root / ".vault" / "stream");
    for (std::size_t m = 0; m < months; ++m) {
        const int year = 2023 + static_cast<int>(m / 12), month = 1 + static_cast<int>(m % 12);
        std::ofstream f(root / ".vault" / "stream" / fmt::format("{:04}-{:02}.jsonl", year, month));
        for (int r = 0; r < 100; ++r) {
            // Day 1 + r % 28 exists in every month, February included. At r = 28 the day falls
            // back to 1, so the records of a file are not in order of time.
            const std::string ts = fmt::format("{:04}-{:02}-{:02}T10:00:{:02}.000Z", year, month, 1 + r % 28, r % 60);
            // Each request is followed by an agent record with the same turn id, such as t3-17,
            // which ties question and answer together; a month's file has 200 lines.
            f << fmt::format(
                     R"({{"kind":"request","id":"r{}-{}","created":"{}","text":"Ask {}","turn":"t{}-{}","topics":[]}})",
                     m, r, ts, r, m, r)
              << "\n";
            f << fmt::format(R"({{"kind":"agent","turn":"t{}-{}","ts":"{}","text":"A reply of a few words."}})", m, r,
                             ts)
              << "\n";
        }
    }
}

// The time includes starting the git process. A failure is only reported on stderr and the time is
// still returned; args needs at least one entry, since the message prints the first.
double git_run(const fs::path& root, std::vector<std::string> args) {
    common::Command c;
    c.program = "git";
    c.args = {"-C", root.string()};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.inherit_env = true;
    c.env = {{"GIT_AUTHOR_NAME", "b"},
             {"GIT_AUTHOR_EMAIL", "b@b"},
             {"GIT_COMMITTER_NAME", "b"},
             {"GIT_COMMITTER_EMAIL", "b@b"}};
    const auto t = Clock::now();
    auto r = common::run(c, std::chrono::minutes(10));
    if (!r || !r->status.success()) std::fprintf(stderr, "git %s failed\n", args[0].c_str());
    return ms(t);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 10000, notebooks = 1000, months = 24;
    // Follows the layout of the build tree: a program at build/bench/bench_session leads to
    // build/peers/fake-claude. When that file does not exist, the request timings are skipped.
    fs::path claude = fs::absolute(argv[0]).parent_path().parent_path() / "peers" / "fake-claude";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--files")
            files = std::strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--notebooks")
            notebooks = std::strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--months")
            months = std::strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--claude")
            claude = argv[i + 1];
    }
    test_support::TempDir tmp;
    const fs::path big = tmp.path() / "big", views = tmp.path() / "views", data = tmp.path() / "data";
    make_files(big, files);
    ::setenv("TARNWICK_CLAUDE_BIN", "/nonexistent", 1);  // no warm-up agent during the opens

    std::printf("vault of %zu files\n", files);
    {
        auto app = std::make_shared<BenchApp>(data);
        session::AppState state;
        auto t = Clock::now();
        if (auto r = session::open(app, state, big); !r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
        std::printf("  open, cold (first open)            %9.1f ms\n", ms(t));
        t = Clock::now();
        (void)session::open(app, state, big);
        std::printf("  reopen of the open folder          %9.1f ms\n", ms(t));
        (**state.session->lock()).reset();
    }
    {
        // New app and state objects over the same data folder and vault play the later start. It
        // is still the same process, so whatever the system has cached from the first open stays
        // warm.
        auto app = std::make_shared<BenchApp>(data);
        session::AppState state;
        auto t = Clock::now();
        (void)session::open(app, state, big);
        std::printf("  open, warm (a later start)         %9.1f ms\n", ms(t));
        (**state.session->lock()).reset();
        // Runs after the session is dropped, as a separate open of the store, so the figure is
        // measured on its own and not cut out of the warm time above.
        t = Clock::now();
        auto v = vault_core::vault::Vault::init(big, data);
        std::printf("    of which the vault store's own open %6.1f ms\n", ms(t));
    }
    // Gives ended sessions up to 30 seconds to finish before their folders are deleted and git is
    // timed.
    session::wait_for_ended_sessions(std::chrono::seconds(30));
    // Takes these folders away so that git's reference figures cover the generated sources and not
    // the store. A folder that does not exist is no error for remove_all.
    fs::remove_all(big / ".vault");
    fs::remove_all(big / ".claude");
    fs::remove_all(big / ".vibe");
    git_run(big, {"init", "-q"});
    std::printf("  git add -A && commit (reference)   %9.1f ms\n",
                git_run(big, {"add", "-A"}) + git_run(big, {"commit", "-qm", "b"}));
    std::printf("  git status, warm (reference)       %9.1f ms\n", git_run(big, {"status", "--porcelain"}));

    // ask → busy and the agent's start, with the stand-in.
    if (fs::exists(claude)) {
        ::setenv("TARNWICK_CLAUDE_BIN", claude.c_str(), 1);
        auto app = std::make_shared<BenchApp>(data);
        session::AppState state;
        fs::create_directories(tmp.path() / "small");
        (void)session::open(app, state, tmp.path() / "small");
        // Round 0 pays for preparing the conversation and starting the agent; round 1 uses the
        // same session, where both are in place.
        for (int round = 0; round < 2; ++round) {
            app->reset();
            const auto t = Clock::now();
            std::optional<app_core::ConversationUpdates> rx;
            std::uint64_t gen = 0;
            {
                // The lock covers preparing, asking and the busy event, and is released at the end
                // of this block, before the pump is given the same session. gen and rx are
                // declared outside so that they outlive it.
                auto g = state.session->lock();
                auto& s = **g;
                if (auto r = session::ensure_conversation(app, *s, harness::HarnessId::Claude, claude); !r)
                    return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
                auto asked = s->conversation->ask(s->vault, "Say hello", std::nullopt);
                if (!asked) return std::fprintf(stderr, "%s\n", asked.error().c_str()), 1;
                session::emit_stream(*app, {BusyEvent{asked->request.turn}});
                gen = s->generation;
                rx = std::move(asked->updates);
            }
            if (rx) session::spawn_pump(app, state.session, gen, std::move(*rx));
            // The result is not used: after a timeout the stamps that never came are empty, and
            // their lines are left out below.
            app->wait_done();
            std::printf("request %d (%s)\n", round + 1,
                        round == 0 ? "prepares the conversation and starts the agent" : "agent running");
            if (auto b = app->busy()) std::printf("  ask to busy                        %9.2f ms\n", ms(t, *b));
            if (auto m = app->model()) std::printf("  ask to the agent's start (model)   %9.2f ms\n", ms(t, *m));
        }
        (**state.session->lock()).reset();
        session::wait_for_ended_sessions(std::chrono::seconds(30));
    }

    // Views over many notebooks and months.
    make_notebooks_and_months(views, notebooks, months);
    ::setenv("TARNWICK_CLAUDE_BIN", "/nonexistent", 1);
    auto app = std::make_shared<BenchApp>(data);
    session::AppState state;
    (void)session::open(app, state, views);
    std::printf("views on %zu notebooks and %zu Stream months\n", notebooks, months);
    for (int round = 0; round < 3; ++round) {
        // Held for the whole round, since v refers into the session.
        auto g = state.session->lock();
        auto& v = (**g)->vault;
        auto t = Clock::now();
        auto rows = topics::overview(v);
        const double overview = ms(t);
        t = Clock::now();
        auto page = stream::stream_items(v, std::nullopt);
        const double newest = ms(t);
        t = Clock::now();
        // 2023-01 is the first month that make_notebooks_and_months writes, so this request goes
        // back to the oldest file.
        auto all = stream::stream_items(v, "2023-01");
        const double oldest = ms(t);
        std::printf(
            "  topics_overview %7.1f ms (%zu rows) | stream_items newest %6.1f ms (%zu) | from the first month %7.1f "
            "ms (%zu)\n",
            overview, rows.size(), newest, page.entries.size(), oldest, all.entries.size());
    }
    common::Command grep;
    grep.program = "grep";
    grep.args = {"-rc", "kind", (views / ".vault" / "stream").string(), (views / "topics").string()};
    grep.inherit_env = true;
    auto t = Clock::now();
    (void)common::run(grep, std::chrono::minutes(1));
    std::printf("  grep -rc over the same files (reference) %6.1f ms\n", ms(t));
    (**state.session->lock()).reset();
    // Waits before returning, because tmp goes out of scope together with the folders the sessions
    // use.
    session::wait_for_ended_sessions(std::chrono::seconds(30));
    return 0;
}
