// The sign-in commands against stand-ins for Claude Code and Vibe's ACP agent.
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "app_core/commands/sign_in.hpp"
#include "command_calls.hpp"
#include "common/fs.hpp"
#include "test_support/files.hpp"

namespace fs = std::filesystem;
using namespace app_core;
using namespace app_core_test;
using namespace std::chrono_literals;
using common::ojson;

namespace {

using Answer = std::expected<std::string, std::string>;

const fs::path kPeers = fs::path(LODEX_BINARY_DIR) / "peers";

// The script is started as a program, so it needs the execute permission besides its text.
void write_script(const fs::path& at, const std::string& text) {
    test_support::write_file(at, text);
    fs::permissions(at, fs::perms::owner_all);
}

// Signal 0 is not delivered; it only asks whether the process exists. A child that has ended but
// wasn't waited for still exists, so this is true only once it has been reaped as well.
bool gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

struct SignIn : CommandCalls {
    fs::path logins, vibe_log;

    void SetUp() override {
        // The base is set up first because the paths below need its temporary folder. The
        // variables are cleared so that a Vibe folder or key from the machine running the tests
        // can't count as a sign-in.
        CommandCalls::SetUp();
        ::unsetenv("VIBE_HOME");
        ::unsetenv("MISTRAL_API_KEY");
        ::setenv("TARNWICK_NO_KEYRING", "1", 1);
        logins = tmp.path() / "logins";
        vibe_log = tmp.path() / "vibe.log";
    }
    void TearDown() override {
        // The limit belongs to the process, not the fixture, so a short one set by a test has to
        // be undone here.
        commands::set_sign_in_time_limit(600s);
        CommandCalls::TearDown();
    }

    // Claude Code whose `auth login` records its process id and then runs `then`; every other
    // use is the stand-in's.
    fs::path claude(const std::string& then) {
        // `$$` is the shell's process id. When `then` starts with exec, the new program keeps that
        // id, so the id noted in the file is that of the process the sign-in is waiting for.
        const fs::path at = tmp.path() / "claude";
        write_script(at, "#!/bin/sh\nif [ \"$1\" = auth ] && [ \"$2\" = login ]; then\n  echo $$ >> '" +
                             logins.string() + "'\n  " + then + "\nfi\nexec '" + (kPeers / "fake-claude").string() +
                             "' \"$@\"\n");
        return at;
    }
    fs::path vibe(ojson scenario) {
        const fs::path at = tmp.path() / "vibe-acp";
        scenario["log"] = vibe_log.string();
        std::ofstream(at.string() + ".json") << scenario.dump();
        write_script(at, "#!/bin/sh\nexec '" + (kPeers / "fake-vibe-acp").string() + "' --scenario '" + at.string() +
                             ".json' \"$@\"\n");
        return at;
    }
    // The status a first check left: installed, not signed in.
    void not_signed_in(harness::HarnessId id, const fs::path& binary) {
        *state.status->lock().value() =
            harness::HarnessStatus{id, binary, "9.9.9", "1.0.0", harness::AuthStatus{}, harness::Problem::NotSignedIn};
    }
    // Loads before saving, so that only the chosen agent changes.
    void select(harness::HarnessId id) {
        Settings s = session::load_settings(*rec);
        s.harness = id;
        session::save_settings(*rec, s);
    }
    // Reads the file anew each time, so it can be polled. Before the first login there is no file,
    // and the list is empty.
    std::vector<int> login_pids() {
        std::vector<int> pids;
        std::ifstream f(logins);
        for (int pid; f >> pid;) pids.push_back(pid);
        return pids;
    }
    std::vector<std::string> vibe_lines() {
        std::vector<std::string> lines;
        std::ifstream f(vibe_log);
        for (std::string line; std::getline(f, line);) lines.push_back(line);
        return lines;
    }
    bool vibe_saw(std::string_view what) {
        for (const auto& l : vibe_lines())
            if (l.find(what) != std::string::npos) return true;
        return false;
    }
    // Sends the command and returns without waiting, so a test can act while it runs. The promise
    // is shared with the callback, which may run after this function has returned.
    std::future<Answer> start(const std::string& name) {
        auto done = std::make_shared<std::promise<Answer>>();
        auto answer = done->get_future();
        dispatcher->handle({name, ojson::object(), std::nullopt, {}},
                           [done](Answer a) { done->set_value(std::move(a)); });
        return answer;
    }
    // The slot holds the login process while a sign-in runs; one left behind after the answer
    // would mean the sign-in didn't tidy up.
    bool child_slot_empty() { return !**state.sign_in_child->lock(); }
    bool connection_slot_empty() { return !**state.sign_in_acp->lock(); }
};

TEST_F(SignIn, ClaudeSignInEndsAsItsChildDoes) {
    struct Case {
        const char* then;
        std::chrono::milliseconds limit;
        std::optional<std::string> error;
    };
    // A failing exit code and death by a signal give the same sentence. Only the last row can
    // reach its limit, since 400 ms pass long before the 30 seconds of sleep.
    const Case cases[] = {
        {"exit 0", 600s, std::nullopt},
        {"exit 3", 600s, "sign-in didn\u2019t finish"},
        {"kill -9 $$", 600s, "sign-in didn\u2019t finish"},
        {"exec /bin/sleep 30", 400ms, "sign-in timed out"},
    };
    for (const auto& c : cases) {
        // Each row counts its logins from an empty file.
        fs::remove(logins);
        // A stored status that names the program is used as it is: a new check would find
        // nothing here.
        not_signed_in(harness::HarnessId::Claude, claude(c.then));
        commands::set_sign_in_time_limit(c.limit);
        auto r = call("sign_in");
        EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error()), c.error) << c.then;
        if (r) {
            // The answer is raw JSON text here, hence the word null in quotes.
            EXPECT_EQ(*r, "null");
        }
        ASSERT_EQ(login_pids().size(), 1u) << c.then;
        // Holds for the timed-out row too: the sleeping process must have been ended and reaped by
        // the time the answer arrives.
        EXPECT_TRUE(gone(login_pids()[0])) << c.then;
        EXPECT_TRUE(child_slot_empty()) << c.then;
    }
}

TEST_F(SignIn, NothingInstalledIsSaidByName) {
    EXPECT_EQ(err("sign_in"), "Claude isn\u2019t installed");
    // A stored status without a program is checked again, and still finds none.
    *state.status->lock().value() = harness::HarnessStatus{
        harness::HarnessId::Mistral, std::nullopt, std::nullopt, "3.0.0", std::nullopt, harness::Problem::NotFound};
    select(harness::HarnessId::Mistral);
    EXPECT_EQ(err("sign_in"), "Mistral isn\u2019t installed");
    // Cancelling when no sign-in is running is no error.
    EXPECT_EQ(ok("cancel_sign_in"), nullptr);
}

TEST_F(SignIn, ASecondSignInStopsTheFirst) {
    not_signed_in(harness::HarnessId::Claude, claude("exec /bin/sleep 30"));
    auto first = start("sign_in");
    // The first login must be running before the second starts, otherwise there might be no
    // process for it to stop.
    ASSERT_TRUE(eventually([&] { return login_pids().size() == 1; }));
    auto second = start("sign_in");
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), std::unexpected(std::string("cancelled")));
    ASSERT_TRUE(eventually([&] { return login_pids().size() == 2; }));
    EXPECT_TRUE(gone(login_pids()[0]));
    // Only the older process is ended; the one belonging to the second sign-in goes on until it is
    // cancelled below.
    EXPECT_FALSE(gone(login_pids()[1]));

    EXPECT_EQ(ok("cancel_sign_in"), nullptr);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get(), std::unexpected(std::string("cancelled")));
    EXPECT_TRUE(gone(login_pids()[1]));
    EXPECT_TRUE(child_slot_empty());
}

TEST_F(SignIn, AWaitingSignInLeavesTheBlockingPoolToTheViews) {
    // One blocking thread: a sign-in that waited on it would leave none to the views.
    dispatcher->shut_down();
    // The old dispatcher is shut down before this one takes its place over the same state.
    dispatcher = std::make_unique<commands::Dispatcher>(app, state, 4, 1);
    open();
    not_signed_in(harness::HarnessId::Claude, claude("exec /bin/sleep 30"));
    auto waiting = start("sign_in");
    ASSERT_TRUE(eventually([&] { return login_pids().size() == 1; }));
    // These views run on the blocking pool, as sign_in is listed to do. The process sleeps for 30
    // seconds and each answer has 10, so a view stuck behind the sign-in would miss its time.
    for (const char* view : {"stream_items", "topics_overview", "all_files"}) {
        auto answer = start(view);
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << view << " waited for the sign-in";
        EXPECT_TRUE(answer.get()) << view;
    }
    EXPECT_EQ(ok("cancel_sign_in"), nullptr);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::unexpected(std::string("cancelled")));
}

TEST_F(SignIn, TheExitStopsWaitingSignInsAndLaterOnes) {
    not_signed_in(harness::HarnessId::Claude, claude("exec /bin/sleep 30"));
    auto waiting = start("sign_in");
    ASSERT_TRUE(eventually([&] { return login_pids().size() == 1; }));
    // Called directly rather than as a command. Besides ending the waiting sign-in it has a
    // lasting effect, which the next call shows.
    commands::end_sign_ins(state);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::unexpected(std::string("cancelled")));
    EXPECT_TRUE(gone(login_pids()[0]));

    // One that starts while the application is closing is stopped at once.
    EXPECT_EQ(err("sign_in"), "cancelled");
    EXPECT_TRUE(child_slot_empty());
    // It may be stopped before it could even note its process id.
    for (int pid : login_pids()) EXPECT_TRUE(gone(pid)) << pid;
}

TEST_F(SignIn, VibeAlreadySignedInStartsNothing) {
    select(harness::HarnessId::Mistral);
    not_signed_in(harness::HarnessId::Mistral, vibe({{"auth_methods", {"browser-auth-delegated"}}}));
    fs::create_directories(tmp.path() / ".vibe");
    // The key in this file outweighs the stored status, which still says not signed in.
    std::ofstream(tmp.path() / ".vibe" / ".env") << "MISTRAL_API_KEY=already-there\n";
    EXPECT_EQ(ok("sign_in"), nullptr);
    EXPECT_FALSE(fs::exists(vibe_log));
    EXPECT_TRUE(rec->urls().empty());
}

TEST_F(SignIn, VibeBrowserSignInOpensThePageAndClosesItsAgent) {
    select(harness::HarnessId::Mistral);
    not_signed_in(harness::HarnessId::Mistral, vibe({{"auth_methods", {"browser-auth-delegated", "browser-auth"}}}));
    EXPECT_EQ(ok("sign_in"), nullptr);
    EXPECT_EQ(rec->urls(), std::vector<std::string>{"https://auth.mistral.ai/signin?attempt=a1"});
    EXPECT_TRUE(connection_slot_empty());
    EXPECT_TRUE(vibe_saw("\"eof\":true"));

    // A failure is passed on, and the agent is closed all the same.
    fs::remove(vibe_log);
    // Only the scenario is rewritten, to offer a method without a browser. The log was removed
    // first, so the end of input found below can't be the one from the earlier run.
    vibe({{"auth_methods", {"agent"}}});
    EXPECT_EQ(err("sign_in"),
              "this Mistral Vibe offers no browser sign-in over ACP; run `vibe --setup` in Terminal and check again");
    EXPECT_TRUE(connection_slot_empty());
    EXPECT_TRUE(vibe_saw("\"eof\":true"));
}

TEST_F(SignIn, CancellingVibesSignInSaysCancelled) {
    select(harness::HarnessId::Mistral);
    not_signed_in(harness::HarnessId::Mistral, vibe({{"auth_methods", {"browser-auth"}}, {"auth_wait_ms", 30000}}));
    auto waiting = start("sign_in");
    // Waits until the agent has received the request, so that the cancel meets a sign-in in
    // progress.
    ASSERT_TRUE(eventually([&] { return vibe_saw("authenticate"); }));
    EXPECT_EQ(ok("cancel_sign_in"), nullptr);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::unexpected(std::string("cancelled")));
    EXPECT_TRUE(connection_slot_empty());
}

}  // namespace
