// Choosing the agent and its model, the stored status, and waiting for a terminal sign-in.
#include "app_core/agent_selection.hpp"

#include <sys/wait.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "session_fixture.hpp"

namespace fs = std::filesystem;
using namespace app_core;
using namespace app_core_test;

namespace {

struct AgentSelection : SessionFixture {
    std::string settings_text() { return common::read_file(data / "settings.json").value_or("<none>"); }
};

TEST_F(AgentSelection, SetModelChecksTheListAndSaves) {
    // An id outside the list changes nothing.
    auto bad = session::set_model(app, state, "nope");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unknown model: nope");
    EXPECT_EQ(settings_text(), "<none>");

    // With no stored list a fresh one decides; the stored list wins once there is one.
    ASSERT_TRUE(session::set_model(app, state, "sonnet"));
    EXPECT_EQ(session::load_settings(*rec).models, (std::map<std::string, std::string>{{"claude", "sonnet"}}));
    auto listed = session::models(app);
    EXPECT_EQ(listed.selected, "sonnet");
    EXPECT_EQ(listed.choices.size(), 3u);
    Models stored;
    stored.choices = {{"opus", "Opus"}};
    **state.models->lock() = stored;
    // The same id was accepted above. It is refused now because the stored list holds only "opus".
    EXPECT_EQ(session::set_model(app, state, "sonnet").error(), "unknown model: sonnet");

    // No model removes the agent's entry and keeps the map.
    ASSERT_TRUE(session::set_model(app, state, std::nullopt));
    EXPECT_EQ(session::load_settings(*rec).models, (std::map<std::string, std::string>{}));
    EXPECT_NE(settings_text().find("\"models\": {}"), std::string::npos) << settings_text();
}

TEST_F(AgentSelection, SetModelReachesTheOpenConversation) {
    ASSERT_TRUE(session::open(app, state, a));
    fake_conversation();
    ASSERT_TRUE(ask("one"));
    agent->send(harness::TurnEnd{});
    // The turn's end is handled on another thread, so the test polls until no turn is running
    // before it changes the model.
    ASSERT_TRUE(eventually([&] { return !(*state.session->lock().value())->running_turn(); }));

    ASSERT_TRUE(session::set_model(app, state, "opus"));
    EXPECT_EQ((*state.session->lock().value())->conversation->options().model, "opus");
    // The live agent session was started without it: the next request starts a fresh one.
    ASSERT_TRUE(ask("two"));
    // One start for each request: the first session was not reused after the model changed.
    EXPECT_EQ(agent->start_count(), 2u);
    {
        std::lock_guard lock(agent->mu);
        EXPECT_EQ(agent->starts.back().model, "opus");
    }
    agent->send(harness::TurnEnd{});
}

// A refusal must leave everything as it was: no agent saved in the settings and the conversation
// still in place.
TEST_F(AgentSelection, SetHarnessIsRefusedWhileARequestRuns) {
    ASSERT_TRUE(session::open(app, state, a));
    fake_conversation();
    ASSERT_TRUE(ask("busy"));
    auto r = session::set_harness(app, state, harness::HarnessId::Mistral);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), session::kRunningSwitchAgents);
    EXPECT_EQ(session::load_settings(*rec).harness, std::nullopt);
    EXPECT_NE((*state.session->lock().value())->conversation, nullptr);
    agent->send(harness::TurnEnd{});
}

TEST_F(AgentSelection, ARequestStartedDuringTheAgentChangeKeepsItsTurn) {
    ASSERT_TRUE(session::open(app, state, a));
    const fs::path r = root();
    fake_conversation();
    // The hook runs inside set_harness and starts a request there, when none was running at the
    // time of the call. The refusal must therefore come from a check made after that point.
    session::set_switch_hook([&] { ASSERT_TRUE(ask("slipped in")); });
    auto refused = session::set_harness(app, state, harness::HarnessId::Mistral);
    // The hook outlives the call and would otherwise run in later agent changes too.
    session::set_switch_hook({});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), session::kRunningSwitchAgents);
    EXPECT_EQ(session::load_settings(*rec).harness, std::nullopt);
    agent->send(harness::TurnEnd{});
    // The slipped-in request must run to its proper end: its closing entry is shown and its turn
    // file is removed.
    ASSERT_TRUE(rec->wait_for([](auto& ev) { return has_stream(ev, "entry", "turn_end"); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(r / ".vault" / "turn.json"); }));
}

TEST_F(AgentSelection, SetHarnessDropsTheConversationAndStoresTheStatus) {
    ASSERT_TRUE(session::open(app, state, a));
    fake_conversation();
    auto status = session::set_harness(app, state, harness::HarnessId::Mistral);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->id, harness::HarnessId::Mistral);
    EXPECT_EQ(session::load_settings(*rec).harness, harness::HarnessId::Mistral);
    // This guard keeps the session locked until the test ends; the stored status has a lock of its
    // own.
    auto g = state.session->lock().value();
    EXPECT_EQ((*g)->conversation, nullptr);
    EXPECT_TRUE(fs::exists((*g)->vault.root / ".vibe" / "hooks.toml"));
    auto stored = **state.status->lock();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, harness::HarnessId::Mistral);
}

// While the agent is being closed, a second thread tries to take the session lock. If it succeeds
// within 300 ms, the lock had already been released, and the test fails.
TEST_F(AgentSelection, TheDroppedConversationsAgentIsClosedUnderTheSessionLock) {
    ASSERT_TRUE(session::open(app, state, a));
    fake_conversation();
    ASSERT_TRUE(ask("one"));
    agent->send(harness::TurnEnd{});
    ASSERT_TRUE(eventually([&] { return !(*state.session->lock().value())->running_turn(); }));
    // Whether another thread could take the session lock while the agent was being closed.
    std::optional<bool> lock_free;
    std::thread taker;
    agent->on_close = [&] {
        // Shared with the thread, because the callback returns after its wait while the thread may
        // still be blocked and fulfil the promise later.
        auto taken = std::make_shared<std::promise<void>>();
        auto done = taken->get_future();
        // Not joined inside the callback: the thread is expected to wait for a lock that is
        // released only after the callback returns, so a join here would never end.
        taker = std::thread([this, taken] {
            (void)state.session->lock();
            taken->set_value();
        });
        lock_free = done.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    };
    ASSERT_TRUE(session::set_harness(app, state, harness::HarnessId::Mistral));
    if (taker.joinable()) taker.join();
    // The callback refers to locals of this test, so it is removed before they go away.
    agent->on_close = nullptr;
    // Still unset if the agent was never closed, in which case the comparison below would mean
    // nothing.
    ASSERT_TRUE(lock_free);
    EXPECT_FALSE(*lock_free) << "the agent was closed after the lock was released";
}

TEST_F(AgentSelection, HarnessStatusIsStoredOnlyForTheSelectedAgent) {
    auto other = session::harness_status(app, state, harness::HarnessId::Mistral);
    ASSERT_TRUE(other);
    // Asking about an agent that isn't selected returns its status but must not fill the stored
    // one.
    EXPECT_FALSE(**state.status->lock());
    auto selected = session::harness_status(app, state, std::nullopt);
    ASSERT_TRUE(selected);
    auto stored = **state.status->lock();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, harness::HarnessId::Claude);
    EXPECT_EQ(stored->problem, harness::Problem::NotFound);
    // A stored status that carries a problem doesn't count as usable.
    EXPECT_EQ(session::usable_status(app, state), std::nullopt);
}

// The first element is the program and the rest are its arguments, so the list must not be empty.
// value() throws if the program can't be started, which fails the test at once.
common::Child spawn(std::vector<std::string> args) {
    common::Command c;
    c.program = args.front();
    c.args.assign(args.begin() + 1, args.end());
    return std::move(common::Child::spawn(c, {}).value());
}

// Each way a sign-in can end is run with a real process. The sleep of 30 s far exceeds its 300 ms
// limit, so only the timeout can end that case.
TEST(WaitForLogin, EndsAsTheChildOrTheSlotSays) {
    struct Case {
        const char* name;
        std::vector<std::string> program;
        std::chrono::milliseconds limit;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"success", {"/bin/true"}, std::chrono::seconds(10), std::nullopt},
        {"failure", {"/bin/false"}, std::chrono::seconds(10), "sign-in didn\u2019t finish"},
        {"timeout", {"/bin/sleep", "30"}, std::chrono::milliseconds(300), "sign-in timed out"},
    };
    for (const auto& c : cases) {
        session::ChildSlot slot;
        **slot.lock() = spawn(c.program);
        // Read before the wait, which empties the slot.
        const int pid = (**slot.lock())->pid();
        auto r = session::wait_for_login(slot, pid, c.limit, std::chrono::milliseconds(20));
        // Success is mapped to "no error", so one comparison covers all the cases.
        EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error()), c.error) << c.name;
        // The slot must be empty however the wait ended, so that no finished or timed-out child
        // stays in it.
        EXPECT_FALSE(**slot.lock()) << c.name;
    }
}

TEST(WaitForLogin, AChildThatCantBePolledEndsTheWaitWithTheReason) {
    session::ChildSlot slot;
    **slot.lock() = spawn({"/bin/true"});
    const int pid = (**slot.lock())->pid();
    // Reaped behind the slot's back: polling it can only fail from now on.
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    auto r = session::wait_for_login(slot, pid, std::chrono::seconds(2), std::chrono::milliseconds(20));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), common::error_text(std::error_code(ECHILD, std::generic_category())));
    EXPECT_FALSE(**slot.lock());
}

TEST(WaitForLogin, ACancelIsSeenAtTheNextPoll) {
    auto slot = std::make_shared<session::ChildSlot>();
    **slot->lock() = spawn({"/bin/sleep", "30"});
    const int pid = (**slot->lock())->pid();
    std::chrono::steady_clock::time_point cancelled;
    std::thread canceller([&] {
        // Longer than one poll, so the waiter has already found the child running at least once
        // when the cancel comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        auto g = slot->lock().value();
        session::stop(**g);
        g->reset();
        // Set while the slot is still locked. The waiter has to lock the slot to find it empty, so
        // it can't return before this time is stored.
        cancelled = std::chrono::steady_clock::now();
    });
    auto r = session::wait_for_login(*slot, pid);
    const auto waited = std::chrono::steady_clock::now() - cancelled;
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelled");
    // One poll is 250 ms; the slack is for a loaded machine.
    EXPECT_LE(waited, std::chrono::milliseconds(750));

    // A newer sign-in in the slot ends the older waiter the same way.
    **slot->lock() = spawn({"/bin/sleep", "30"});
    // The slot holds a child again, but not the one with the old pid, so the older waiter must
    // give up.
    EXPECT_EQ(session::wait_for_login(*slot, pid).error(), "cancelled");
    // The older waiter leaves the newer child running, so the test has to stop it.
    session::stop(**slot->lock().value());
}

TEST_F(AgentSelection, TheSignInOpenerUsesTheUrlOpener) {
    auto open = session::sign_in_opener(app);
    EXPECT_TRUE(open("https://example.test/sign-in"));
    // From here on the opener fails, and its reason must reach the caller unchanged. The address
    // is recorded even so, which is why two are expected below.
    rec->fail_open("no browser");
    EXPECT_EQ(open("https://example.test/again").error(), "no browser");
    EXPECT_EQ(rec->urls(), (std::vector<std::string>{"https://example.test/sign-in", "https://example.test/again"}));
}

}  // namespace
