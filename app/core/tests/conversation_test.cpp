/*
 * Drives a Conversation against a real vault in a temporary folder and a fake agent, and checks
 * what it reports, what it logs and when it starts another agent session. A request opens a turn;
 * agent updates then reach the conversation either queued through agent->send() and drained by
 * pump(), or handed straight to on_update(). A turn end closes the turn, and until then a further
 * request is refused. The fixture keeps hold of the agent, the topics cell and the vault, so a
 * test can declare topics, make the agent fail or write files between the request and the turn end
 * and look for the effect in the entries.
 */
#include "app_core/conversation.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fake_driver.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/vault.hpp"

namespace fs = std::filesystem;
using namespace app_core;
using app_core_test::FakeAgent;
using app_core_test::FakeDriver;
using harness::Outcome;
using vault_core::vault::Vault;

namespace {

harness::TurnEnd turn_end(Outcome o = Outcome::Completed, std::optional<std::string> message = std::nullopt) {
    return harness::TurnEnd{o, std::move(message), {}, std::nullopt, std::nullopt};
}

// SetUp() may be called again inside a test to get a new conversation. It reuses the same folders,
// agent and topics cell, so whatever the agent has counted carries over until the test clears it.
struct ConversationTest : ::testing::Test {
    test_support::TempDir tmp;
    // Shared with the driver, so the counters stay readable after a session is closed and add up
    // over several sessions.
    std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
    std::shared_ptr<vault_mcp::TurnTopicsCell> topics = std::make_shared<vault_mcp::TurnTopicsCell>();
    std::optional<Vault> vault;
    std::unique_ptr<Conversation> conv;
    // Empty until the first successful ask(). pump() dereferences it unchecked, so a request has
    // to come first.
    std::optional<ConversationUpdates> updates;

    void SetUp() override {
        fs::create_directories(tmp.path() / "vault");
        auto v = Vault::init(tmp.path() / "vault", tmp.path() / "data");
        ASSERT_TRUE(v) << v.error().message();
        vault.emplace(std::move(*v));
        harness::StartOptions options;
        options.cwd = vault->root;
        conv = std::make_unique<Conversation>(std::make_shared<FakeDriver>(agent), options, topics);
    }

    // Starts a request; keeps the update receiver the first one hands out.
    RequestEntry ask(std::string_view text, std::optional<std::string> topic = std::nullopt) {
        auto r = conv->ask(*vault, text, topic);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        // A refusal fails the test and yields an empty entry, so tests that expect one call
        // conv->ask() directly.
        if (!r) return {};
        // Only the first request of a conversation brings a receiver. Without this check the next
        // request would overwrite it with nothing.
        if (r->updates) updates = std::move(r->updates);
        return r->request;
    }

    // Runs the update pump until the turn is over.
    std::vector<UiEvent> pump() {
        std::vector<UiEvent> out;
        for (;;) {
            // The limit holds for each update, not for the whole turn. A turn end that never comes
            // fails the test instead of hanging it.
            auto u = updates->recv_for(std::chrono::seconds(5));
            if (!u) {
                ADD_FAILURE() << "no update within 5 s";
                return out;
            }
            for (auto& e : conv->on_update(*vault, *u)) {
                // Worked out before the move below, which may empty the event. Only a busy event
                // without a turn id stops the pump; one that names a turn does not.
                const bool done = std::holds_alternative<BusyEvent>(e) && !std::get<BusyEvent>(e).turn;
                out.push_back(std::move(e));
                if (done) return out;
            }
        }
    }

    // Bypasses the receiver and discards the events, so tests that use it look at the log, the
    // agent or the files. Updates still queued by agent->send() are not handled first.
    void finish(harness::TurnEnd end = turn_end()) { conv->on_update(*vault, end); }

    std::vector<std::string> json_lines(const std::vector<UiEvent>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) {
            auto j = to_json(e);
            // The time stamp changes from run to run and would break the comparison with fixed
            // text.
            if (j.contains("entry")) j["entry"].erase("ts");
            out.push_back(common::dump_compact(j));
        }
        return out;
    }
};

}  // namespace

TEST_F(ConversationTest, ATurnsEventsArriveInOrder) {
    // The text is trimmed, and the topic is turned into the id q3-plan, which also names the page
    // checked below.
    auto request = ask("  Draft the plan  ", "Q3 Plan");
    EXPECT_EQ(request.text, "Draft the plan");
    EXPECT_EQ(request.topics, std::vector<std::string>{"q3-plan"});
    ASSERT_TRUE(request.turn);
    EXPECT_TRUE(fs::exists(vault->root / "topics" / "q3-plan.md"));
    ASSERT_TRUE(updates);
    EXPECT_EQ(agent->prompt_list(), std::vector<std::string>{"Request from the Stream:\n\nDraft the plan"});
    EXPECT_EQ(conv->active_turn(), request.turn);

    const std::string turn = *request.turn;
    // Has to be on disk after the request and before the turn end is handled, so that it shows up
    // there as a "create" change.
    test_support::write_file(vault->root / "deliverables" / "plan.md", "---\ntitle: Plan\n---\n# Plan\n");
    // Four names become two ids: "Q3 Plan" and "q3-plan" are the same topic, "#ops" loses its
    // mark, and "!!" leaves nothing to use. The turn end lists them alphabetically, not as
    // declared.
    topics->set(std::vector<std::string>{"Q3 Plan", "#ops", "q3-plan", "!!"});
    agent->send(harness::Started{"s1", "fake-model", {}, {{"vault", "connected"}}});
    agent->send(harness::TextDelta{"Wor"});
    agent->send(harness::TextDelta{"king"});
    agent->send(
        harness::ToolStart{"t1", "Write", {{"file_path", (vault->root / "deliverables" / "plan.md").string()}}});
    agent->send(harness::ToolEnd{"t1", "ok", false});
    agent->send(harness::Message{"Working on it."});
    agent->send(harness::Usage{1000, 200000});
    // A completed turn drops its message, so the entry below has null there, while the cost is
    // passed on.
    agent->send(harness::TurnEnd{Outcome::Completed, "dropped", {}, 0.25, 1200});

    auto lines = json_lines(pump());
    // Eight updates give seven events: the tool's start and end share one activity entry, usage
    // gives none, and the turn end gives both its entry and the closing busy event.
    const std::vector<std::string> want = {
        R"({"kind":"model","model":"fake-model"})",
        R"({"kind":"delta","turn":")" + turn + R"(","text":"Wor"})",
        R"({"kind":"delta","turn":")" + turn + R"(","text":"king"})",
        R"({"kind":"entry","entry":{"kind":"activity","turn":")" + turn +
            R"(","tool":"Write","label":"Wrote deliverables/plan.md"}})",
        R"({"kind":"entry","entry":{"kind":"agent","turn":")" + turn + R"(","text":"Working on it."}})",
        R"({"kind":"entry","entry":{"kind":"turn_end","turn":")" + turn +
            R"(","outcome":"completed","message":null,"changes":[{"path":"deliverables/plan.md","op":"create"}],"cost_usd":0.25,"about":["ops","q3-plan"]}})",
        R"({"kind":"busy","turn":null})",
    };
    EXPECT_EQ(lines, want);
    EXPECT_FALSE(conv->active_turn());
    EXPECT_TRUE(conv->has_live());

    // The log holds what the UI saw, after the request.
    auto entries = conv->log().entries_from("");
    // Request, activity, agent text and turn end. The model, delta and busy events are for the UI
    // alone and are not logged.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(std::get<RequestEntry>(entries[0]), request);

    // The receiver is handed out once.
    auto again = conv->ask(*vault, "next", std::string("q3-plan"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->updates);
}

TEST_F(ConversationTest, RefusesASecondRequestAndEmptyText) {
    // Text that is blank after trimming is refused before a session is started, as the single
    // start counted at the end shows.
    EXPECT_EQ(conv->ask(*vault, " \n\t ", std::nullopt).error(), "nothing to send");
    auto r = ask("one");
    auto second = conv->ask(*vault, "two", std::nullopt);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a request is still running (" + *r.turn + ")");
    EXPECT_EQ(conv->clear_session().error(), "a request is still running; stop it first");
    EXPECT_EQ(conv->undo(*vault, *r.turn).error(), "wait for the running request to finish");
    EXPECT_EQ(agent->start_count(), 1u);
}

// Each case sends its requests in order and counts sessions: a count that stays the same means the
// live session was reused, and one more means it was retired.
TEST_F(ConversationTest, RetirePolicy) {
    struct Step {
        const char* topic;                                             // the request's topic ("" for none)
        // Tokens used, then the size of the window. A session is retired once twice the used
        // amount exceeds the window: 100 of 200 gives 200 and stays, 101 gives 202 and goes. In
        // the last case a wrapping doubling would give exactly UINT64_MAX - 1, which does not
        // exceed the window, so the session would wrongly be kept.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> usage;  // reported during the turn
        // Counted from the start of the case, not for this step alone.
        std::size_t starts_after;  // agent sessions started once the request is sent
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"same topic reuses", {{"q3", {}, 1}, {"Q3", {}, 1}}},
        {"no topic after a topic retires", {{"q3", {}, 1}, {"", {}, 2}}},
        {"another topic retires", {{"q3", {}, 1}, {"ops", {}, 2}}},
        {"a topic after none retires", {{"", {}, 1}, {"ops", {}, 2}}},
        {"half full is kept", {{"", std::pair{100ull, 200ull}, 1}, {"", {}, 1}}},
        {"one token more retires", {{"", std::pair{101ull, 200ull}, 1}, {"", {}, 2}}},
        {"the doubling saturates", {{"", std::pair{UINT64_MAX, UINT64_MAX - 1}, 1}, {"", {}, 2}}},
    };
    for (const auto& c : cases) {
        // Gives each case a conversation without a session. The agent is not replaced, which is
        // why its starts are cleared at the end of the loop.
        SetUp();
        for (const auto& s : c.steps) {
            ask("go", *s.topic ? std::optional<std::string>(s.topic) : std::nullopt);
            EXPECT_EQ(agent->start_count(), s.starts_after) << c.name;
            if (s.usage) conv->on_update(*vault, harness::Usage{s.usage->first, s.usage->second});
            // The next step's request would be refused while this turn is open.
            finish();
        }
        agent->starts.clear();
    }
}

TEST_F(ConversationTest, RetiresAfterTwentyTurnsWithoutUsage) {
    for (int i = 0; i < 20; ++i) {
        ask("go");
        finish();
    }
    EXPECT_EQ(agent->start_count(), 1u);  // the 20th request ran after 19 finished turns
    // Twenty turns are finished by now, so request 21 closes the first session and starts the
    // second. No usage was reported, so the turn count alone decides.
    ask("go");
    EXPECT_EQ(agent->start_count(), 2u);
    EXPECT_EQ(agent->closes, 1);
}

TEST_F(ConversationTest, TurnTopicsGiveAboutAndMarkTheSessionStale) {
    // Call it right after finish(): std::get throws if the last entry is not a turn end.
    auto about_of_last = [&] {
        auto entries = conv->log().entries_from("");
        return std::get<TurnEndEntry>(entries.back()).about;
    };
    ask("one");
    topics->set(std::vector<std::string>{"q3"});
    finish();
    EXPECT_EQ(about_of_last(), std::vector<std::string>{"q3"});
    ask("two");  // the agent sets nothing: the session's first set stands
    finish();
    EXPECT_EQ(about_of_last(), std::vector<std::string>{"q3"});
    ask("three");
    // Differs from the session's first set, q3. The running turn still ends in the old session;
    // only the next request gets a new one.
    topics->set(std::vector<std::string>{"q4"});
    finish();
    EXPECT_EQ(about_of_last(), std::vector<std::string>{"q4"});
    EXPECT_EQ(agent->start_count(), 1u);
    ask("four");
    EXPECT_EQ(agent->start_count(), 2u);  // the topics changed: a fresh session
    finish();

    // A first declaration of no topics counts too.
    SetUp();
    agent->starts.clear();
    ask("one");
    // An empty list is a declaration, not the lack of one. The q3 set in the second turn is
    // therefore a change, and the third request starts session two.
    topics->set(std::vector<std::string>{});
    finish();
    EXPECT_TRUE(about_of_last().empty());
    ask("two");
    topics->set(std::vector<std::string>{"q3"});
    finish();
    ask("three");
    EXPECT_EQ(agent->start_count(), 2u);
}

TEST_F(ConversationTest, CancelEndsTheTurnAsCancelled) {
    EXPECT_TRUE(conv->cancel());  // nothing runs: nothing to do
    EXPECT_EQ(agent->cancels, 0);
    auto r = ask("long job");
    agent->send(harness::Message{"Starting"});
    ASSERT_TRUE(conv->cancel());
    // The test sends no turn end itself; it arrives through the receiver as a result of cancel().
    // The three events are the agent text, the turn end and the closing busy event.
    auto events = pump();
    ASSERT_EQ(events.size(), 3u);
    const auto& end = std::get<TurnEndEntry>(std::get<EntryEvent>(events[1]).entry);
    EXPECT_EQ(end.outcome, Outcome::Cancelled);
    EXPECT_EQ(end.turn, *r.turn);

    agent->fail_cancel = "the agent is gone";
    ask("again");
    EXPECT_EQ(conv->cancel().error(), "the agent is gone");
    // A cancel that fails must not end the turn, since no turn end has come from the agent.
    EXPECT_TRUE(conv->active_turn());
}

TEST_F(ConversationTest, APromptFailureEndsTheTurnAsFailed) {
    agent->fail_prompt = "broken pipe";
    auto r = conv->ask(*vault, "hello", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "broken pipe");
    EXPECT_FALSE(conv->active_turn());
    EXPECT_FALSE(conv->has_live());
    EXPECT_EQ(agent->closes, 1);
    auto entries = conv->log().entries_from("");
    // The request is logged before the prompt is sent, so even a failed prompt leaves a request
    // and a matching turn end, though ask() itself returns an error.
    ASSERT_EQ(entries.size(), 2u);
    const auto& end = std::get<TurnEndEntry>(entries[1]);
    EXPECT_EQ(end.outcome, Outcome::Failed);
    EXPECT_EQ(end.message, "Fake stopped unexpectedly: broken pipe");
    // The vault's own turn has to be closed along with the conversation's.
    EXPECT_FALSE(vault->open_turn);

    // With the prompt failure still set, the test could not tell the two errors apart. The failed
    // prompt dropped the session, so this request has to start one and meets the start failure.
    agent->fail_prompt.reset();
    agent->fail_start = "no binary";
    EXPECT_EQ(conv->ask(*vault, "hello", std::nullopt).error(), "could not start Fake: no binary");
}

TEST_F(ConversationTest, UndoMarksTheSessionStaleAndTheNextSessionRemembers) {
    auto r = ask("write the note");
    test_support::write_file(vault->root / "deliverables" / "note.md", "---\ntitle: N\n---\nbody\n");
    finish();  // no agent text yet: this turn is not remembered
    ask("write it again");
    test_support::write_file(vault->root / "deliverables" / "again.md", "---\ntitle: A\n---\nbody\n");
    conv->on_update(*vault, harness::Message{"Wrote again.md"});
    // Read before finish(), which clears the active turn.
    auto second_turn = *conv->active_turn();
    finish();

    auto undone = conv->undo(*vault, second_turn);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_TRUE(undone->conflicts.empty());
    // Undo takes back only the named turn: again.md goes, while note.md from the turn before
    // stays.
    ASSERT_EQ(undone->events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<UndoEntry>(std::get<EntryEvent>(undone->events[0]).entry));
    EXPECT_FALSE(fs::exists(vault->root / "deliverables" / "again.md"));
    EXPECT_TRUE(fs::exists(vault->root / "deliverables" / "note.md"));

    ask("what now?");
    ASSERT_EQ(agent->start_count(), 2u);
    // A new session knows nothing of the old one, so its first prompt retells the earlier turns.
    // The first turn is missing because it had no agent text, and the undone turn says so, so that
    // the agent does not count on its files.
    EXPECT_EQ(agent->prompt_list().back(),
              "Earlier in this conversation, for context only (the files may have changed since):\n\n"
              "User: write it again\nAssistant: Wrote again.md\n(The user undid this turn's file changes.)"
              "\n\n---\n\nRequest from the Stream:\n\nwhat now?");
    finish();

    // An undo that meets a changed file changes nothing and keeps the session.
    test_support::write_file(vault->root / "deliverables" / "note.md", "edited by hand\n");
    // The file no longer holds what the turn wrote. A conflict is a successful result that lists
    // the paths, not an error.
    auto conflicted = conv->undo(*vault, *r.turn);
    ASSERT_TRUE(conflicted);
    EXPECT_EQ(conflicted->conflicts, std::vector<std::string>{"deliverables/note.md"});
    EXPECT_TRUE(conflicted->events.empty());
    ask("and now?");
    EXPECT_EQ(agent->start_count(), 2u);
    finish();

    // Undoing an undone turn appends nothing but still makes the next request start fresh.
    auto twice = conv->undo(*vault, second_turn);
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->events.empty());
    ask("fresh?");
    EXPECT_EQ(agent->start_count(), 3u);
    finish();
    // An unknown turn id is an error, unlike a turn that is already undone.
    EXPECT_FALSE(conv->undo(*vault, "01NOTATURN0000000000000000"));
}

TEST_F(ConversationTest, AbortRetireAndClear) {
    EXPECT_TRUE(conv->abort(*vault).empty());
    ask("go");
    finish();
    EXPECT_TRUE(conv->abort(*vault).empty());  // idle: the session stays
    EXPECT_TRUE(conv->has_live());
    ask("go");
    auto events = conv->abort(*vault);
    // Aborting a running turn ends it at once with a turn end and a busy event, without waiting
    // for the agent, and also drops the session.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<TurnEndEntry>(std::get<EntryEvent>(events[0]).entry).outcome, Outcome::Cancelled);
    EXPECT_EQ(std::get<BusyEvent>(events[1]).turn, std::nullopt);
    EXPECT_FALSE(conv->has_live());
    ask("go");
    finish();
    EXPECT_TRUE(conv->clear_session());
    EXPECT_FALSE(conv->has_live());
    // One close from abort() and one from clear_session(); ending a turn normally closes nothing.
    EXPECT_EQ(agent->closes, 2);
    // A second turn end for a finished turn does nothing.
    EXPECT_TRUE(conv->finish_turn(*vault, turn_end()).empty());
}

TEST_F(ConversationTest, ExitedEndsTheTurnWithTheTailAndDropsTheSession) {
    ask("go");
    // Seven lines go in and the last six come out. The carriage return after l2 is stripped, and
    // the final newline does not count as a line.
    auto events = conv->on_update(*vault, harness::Exited{"l1\nl2\r\nl3\nl4\nl5\nl6\nl7\n"});
    ASSERT_EQ(events.size(), 2u);
    const auto& end = std::get<TurnEndEntry>(std::get<EntryEvent>(events[0]).entry);
    EXPECT_EQ(end.outcome, Outcome::Failed);
    EXPECT_EQ(end.message, "Fake exited unexpectedly:\nl2\nl3\nl4\nl5\nl6\nl7");
    EXPECT_FALSE(conv->has_live());

    ask("go");
    // A tail of blanks counts as no tail, so the message ends in a full stop instead of a colon
    // and an empty list.
    events = conv->on_update(*vault, harness::Exited{" \n "});
    EXPECT_EQ(std::get<TurnEndEntry>(std::get<EntryEvent>(events[0]).entry).message, "Fake exited unexpectedly.");

    ask("go");
    finish();
    EXPECT_TRUE(conv->on_update(*vault, harness::Exited{"bye"}).empty());  // idle: only the session goes
    EXPECT_FALSE(conv->has_live());
    // Without a running turn there is nothing to attach the text to, so a late delta is swallowed.
    EXPECT_TRUE(conv->on_update(*vault, harness::TextDelta{"late"}).empty());
}

TEST_F(ConversationTest, AFailedEndOfTurnIsReportedAsAFailure) {
    ask("go");
    test_support::write_file(vault->root / "deliverables" / "x.md", "x\n");
    vault->open_turn.reset();  // the vault lost its turn: ending it fails
    auto events = conv->on_update(*vault, turn_end(Outcome::Completed, "all good"));
    const auto& end = std::get<TurnEndEntry>(std::get<EntryEvent>(events[0]).entry);
    // The vault's error takes the place of both the agent's outcome and its "all good", and no
    // changes are listed although x.md was written.
    EXPECT_EQ(end.outcome, Outcome::Failed);
    EXPECT_EQ(end.message, "no turn is open");
    EXPECT_TRUE(end.changes.empty());

    ask("go");
    // A failed turn keeps the agent's message, where a completed one drops it.
    events = conv->on_update(*vault, turn_end(Outcome::Failed, "rate limited"));
    EXPECT_EQ(std::get<TurnEndEntry>(std::get<EntryEvent>(events[0]).entry).message, "rate limited");
}

TEST_F(ConversationTest, ChangedDecksAreStampedBeforeTheSnapshot) {
    const std::string deck = "<html><body><section class=\"slide\"><h1>One</h1></section></body></html>";
    const fs::path art = vault->root / "artifacts";
    for (auto name : {"old.html", "recent.html"}) test_support::write_file(art / name, deck);
    ask("make decks");
    // Taken once the request has returned, so the turn began no later than this. The file times
    // set below are counted back from here.
    const auto after_ask = std::chrono::system_clock::now();
    // Shows which files qualify: the extension is matched without regard to case, but .htm does
    // not count and subfolders are not searched.
    for (auto name : {"new.html", "UPPER.HTML", "short.htm", "sub/deep.html"})
        test_support::write_file(art / name, deck);
    auto set_mtime = [](const fs::path& p, std::chrono::system_clock::time_point t) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        // The access time comes first and the modification time second; both get the same value,
        // split into whole seconds and the remaining nanoseconds.
        struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    };
    set_mtime(art / "recent.html", after_ask - std::chrono::seconds(1));  // within the margin
    // Outside the margin, so the deck counts as untouched by the turn and keeps its content.
    set_mtime(art / "old.html", after_ask - std::chrono::seconds(5));
    finish();
    auto stamped = [&](const char* name) {
        return test_support::read_file(art / name).find("lodex:deck-shell") != std::string::npos;
    };
    EXPECT_TRUE(stamped("new.html"));
    EXPECT_TRUE(stamped("UPPER.HTML"));
    EXPECT_TRUE(stamped("recent.html"));
    EXPECT_FALSE(stamped("old.html"));
    EXPECT_FALSE(stamped("short.htm"));
    EXPECT_FALSE(stamped("sub/deep.html"));
    // The turn's snapshot holds the stamped file: nothing is left to sync.
    auto external = vault->sync_external();
    ASSERT_TRUE(external);
    // Had the stamp been written after the snapshot, the vault would report the deck here as
    // changed from outside.
    for (const auto& e : *external) EXPECT_NE(e.path, "artifacts/new.html");
}

TEST(UiEvent, Json) {
    // An idle state is written as an explicit null, not by leaving the key out. The text is
    // compared exactly, so the order of the keys matters too.
    EXPECT_EQ(common::dump_compact(to_json(BusyEvent{})), R"({"kind":"busy","turn":null})");
    EXPECT_EQ(common::dump_compact(to_json(BusyEvent{"T"})), R"({"kind":"busy","turn":"T"})");
    EXPECT_EQ(common::dump_compact(to_json(ModelEvent{"m"})), R"({"kind":"model","model":"m"})");
    EXPECT_EQ(common::dump_compact(to_json(EntryEvent{UndoEntry{"T", "x", true, {}}})),
              R"({"kind":"entry","entry":{"kind":"undo","turn":"T","ts":"x","undone":true,"conflicts":[]}})");
}

TEST_F(ConversationTest, ARequestThatCannotBeSavedClosesItsTurnAgain) {
    // A plain file at this path keeps the log folder from being created, so saving the request
    // fails.
    test_support::write_file(vault->root / ".vault" / "stream", "a file where the log folder belongs");
    auto r = conv->ask(*vault, "hello", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("could not save the request: ")) << r.error();
    EXPECT_FALSE(conv->active_turn());
    EXPECT_FALSE(vault->open_turn);
    EXPECT_TRUE(conv->has_live());  // the started session stays
    // The prompt goes out only after the request is saved, so the agent never sees a request that
    // the log lacks.
    EXPECT_TRUE(agent->prompt_list().empty());
}
