/*
 * Checks the commands from the outside: their names, how each one runs, how arguments are refused,
 * and what the commands answer, emit and leave in the vault. Calls go through a dispatcher, which
 * hands JSON text or an error sentence to a callback; events arrive separately in the recorder
 * `rec`, which tests clear just before the step they look at. A test of vault commands calls
 * open() first, and one that asks the agent also puts a conversation and a status in place
 * beforehand. Arguments are checked before a command runs, so many cases rely on which error comes
 * first.
 */
#include "app_core/commands/frame.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "app_core/session.hpp"
#include "command_calls.hpp"

using namespace app_core;
using namespace app_core::commands;
using namespace app_core_test;
using common::ojson;

namespace {

struct Commands : CommandCalls {
    // Stores a status that names an existing program and reports no problem, so that `ask` has an
    // agent to use. The program itself is not what answers: the tests speak for the agent through
    // the fake conversation.
    void usable_agent() {
        harness::HarnessStatus st;
        st.binary = "/usr/bin/true";
        *state.status->lock().value() = st;
    }
};

// Turns the mode into words so that a failed comparison prints something readable.
std::string_view mode_name(Mode m) {
    switch (m) {
        case Mode::Main:
            return "main";
        case Mode::Async:
            return "async";
        case Mode::AsyncPool:
            return "async + pool";
    }
    // Reached only by a value outside the enumeration. Without a default case, the compiler can
    // warn when a new mode isn't handled above.
    return "?";
}

}  // namespace

TEST(CommandCatalogue, FiftyThreeNamesMatchedExactly) {
    // The commands the page calls and how each runs: on the serial thread, the worker pool, or
    // the blocking pool.
    const std::map<std::string_view, Mode> expected = {
        {"current_vault", Mode::Main},
        {"open_vault", Mode::Main},
        {"topics", Mode::Main},
        {"capture", Mode::Main},
        {"edit_note", Mode::Main},
        {"edit_doc", Mode::Main},
        {"set_page_title", Mode::Main},
        {"set_brand_field", Mode::Main},
        {"ask", Mode::Async},
        {"cancel_turn", Mode::Main},
        {"busy_turn", Mode::Main},
        {"undo_turn", Mode::Main},
        {"restart_session", Mode::AsyncPool},
        {"harness_status", Mode::Async},
        {"harnesses", Mode::Main},
        {"current_harness", Mode::Main},
        {"set_harness", Mode::Async},
        {"models", Mode::Async},
        {"set_model", Mode::Async},
        {"sign_in", Mode::AsyncPool},
        {"cancel_sign_in", Mode::Main},
        {"vibe_openrouter", Mode::Async},
        {"vibe_local", Mode::Async},
        {"stream_items", Mode::AsyncPool},
        {"clear_old_conversations", Mode::Async},
        {"set_topics", Mode::Main},
        {"delete_note", Mode::Main},
        {"topics_overview", Mode::AsyncPool},
        {"topic_detail", Mode::AsyncPool},
        {"all_files", Mode::AsyncPool},
        {"read_doc", Mode::AsyncPool},
        {"open_doc", Mode::Main},
        {"create_page", Mode::Main},
        {"link_page", Mode::Main},
        {"unlink_source", Mode::Main},
        {"delete_file", Mode::Main},
        {"add_attachment", Mode::Main},
        {"read_artifact", Mode::AsyncPool},
        {"artifact_meta", Mode::AsyncPool},
        {"export_artifact", Mode::AsyncPool},
        {"prepare_artifact_capture", Mode::AsyncPool},
        {"export_artifact_scene", Mode::AsyncPool},
        {"export_doc", Mode::AsyncPool},
        {"exports_of", Mode::AsyncPool},
        {"query_record", Mode::AsyncPool},
        {"stale_queries", Mode::AsyncPool},
        {"rerun_query", Mode::AsyncPool},
        {"set_up_brand", Mode::Main},
        {"brand_templates", Mode::Main},
        {"installed_fonts", Mode::AsyncPool},
        {"get_settings", Mode::Main},
        {"set_pixabay_api_key", Mode::Main},
        {"open_url", Mode::Main},
    };
    // Checks the table itself: a name written twice in it would be dropped silently by the map and
    // lower the count.
    ASSERT_EQ(expected.size(), 53u);
    auto all = catalogue();
    std::map<std::string_view, Mode> listed;
    // emplace reports false for a name that is already there, which is how a double entry in the
    // catalogue shows up.
    for (const auto& c : all) EXPECT_TRUE(listed.emplace(c.name, c.mode).second) << "listed twice: " << c.name;
    EXPECT_EQ(all.size(), 53u);
    for (const auto& [name, mode] : expected) {
        auto it = listed.find(name);
        if (it == listed.end()) {
            ADD_FAILURE() << "missing: " << name;
            // Goes on with the next name, so one run reports all that are missing.
            continue;
        }
        EXPECT_EQ(mode_name(it->second), mode_name(mode)) << name;
        // Stops the test on null, because the next line reads through the pointer.
        ASSERT_NE(find(name), nullptr) << name;
        EXPECT_EQ(find(name)->name, name);
    }
    // The opposite direction: a command in the catalogue that the table doesn't know.
    for (const auto& [name, mode] : listed)
        EXPECT_TRUE(expected.contains(name)) << "not a command of the page: " << name;
    // Near misses for an exact match: another case, a blank before or after, the empty name, and
    // "as", which is only the beginning of "ask".
    for (const char* unknown : {"Ask", "ask ", "", " ask", "plugin:window|set_title", "as"})
        EXPECT_EQ(find(unknown), nullptr) << unknown;
}

TEST_F(Commands, ArgumentsAreRefusedBeforeAnythingRuns) {
    open();
    struct Case {
        const char* command;
        ojson args;
        const char* error;
    };
    // The message names the key, the command, and the type found against the type expected. For
    // the list {"a", 1} the list itself is accepted and the number in it is refused, still under
    // the key `topics`.
    const Case cases[] = {
        {"capture", {{"text", "x"}}, "invalid args `topic` for command `capture`: missing required key topic"},
        {"capture",
         {{"text", nullptr}, {"topic", "a"}},
         "invalid args `text` for command `capture`: invalid type: null, expected a string"},
        {"edit_note",
         {{"id", 5}, {"text", "t"}, {"base", "b"}},
         "invalid args `id` for command `edit_note`: invalid type: number, expected a string"},
        {"set_topics",
         {{"id", "x"}, {"topics", "a"}},
         "invalid args `topics` for command `set_topics`: invalid type: string, expected a list of strings"},
        {"set_topics",
         {{"id", "x"}, {"topics", {"a", 1}}},
         "invalid args `topics` for command `set_topics`: invalid type: number, expected a string"},
        {"stream_items",
         {{"from", 2024}},
         "invalid args `from` for command `stream_items`: invalid type: number, expected a string or null"},
        {"undo_turn", ojson::object(), "invalid args `turn` for command `undo_turn`: missing required key turn"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.error) << c.command;
    // Nothing was filed by the refused captures.
    EXPECT_EQ(ok("topics"), ojson::array());

    // Uses the argument reader without a dispatcher. The error takes the command's name from the
    // constructor, "set_harness", and not from the invocation, which says "x".
    Invocation inv{"x", ojson{{"agent", "Claude"}}, std::nullopt, {}};
    Args args("set_harness", inv);
    // The value returned is not needed: a failed read is noted in `args`. Agent ids are in lower
    // case, so "Claude" is refused. What follows the colon is left out of the comparison.
    args.agent("agent");
    EXPECT_FALSE(args.ok());
    EXPECT_TRUE(args.error().starts_with("invalid args `agent` for command `set_harness`: ")) << args.error();
    // Extra keys are ignored; an optional key may be absent or null alike.
    EXPECT_EQ(ok("stream_items", {{"from", nullptr}, {"extra", 1}}), ok("stream_items"));
}

// The file system sees a name only up to its first NUL: no check made on the whole text may be
// trusted, so such text is refused wherever it sits in the call, before the command runs.
TEST_F(Commands, TextHoldingNulIsRefusedBeforeAnythingRuns) {
    using namespace std::string_literals;
    open();
    for (const char* f : {"CLAUDE.md", "AGENTS.md"}) ASSERT_TRUE(exists(f)) << f;
    put("notes/keep.md", "kept\n");
    // Built in place and moved, never copied: a copy of a value this deep recurses.
    ojson deep = "deep\0"s;
    for (int i = 0; i < 20000; ++i) {
        ojson outer = ojson::array();
        outer.push_back(std::move(deep));
        // Each round wraps the value in one more array, so the text ends up 20,000 levels down and
        // the check has to go that deep without running out of stack.
        deep = std::move(outer);
    }
    ojson deep_args = {{"text", "x"}, {"topic", "t"}};
    deep_args["deep"] = std::move(deep);
    struct Case {
        const char* what;
        Invocation call;
        std::string key;
    };
    const auto json = [](std::string name, ojson args) {
        return Invocation{std::move(name), std::move(args), std::nullopt, {}};
    };
    // The error names the outermost key, even for text far below it, and a key that itself holds a
    // NUL is shown with the character escaped. The last case carries its text in a header next to
    // a raw body, with no JSON arguments at all. The array isn't const because the calls are moved
    // out of it.
    Case cases[] = {
        {"a conventions file's name with a NUL after it", json("delete_file", {{"path", "CLAUDE.md\0"s}}), "path"},
        {"a NUL before a harmless extension", json("delete_file", {{"path", "AGENTS.md\0.md"s}}), "path"},
        {"a NUL inside", json("delete_file", {{"path", "notes/keep.md\0/x"s}}), "path"},
        {"in a list", json("set_topics", {{"id", "x"}, {"topics", {"ok", "b\0"s}}}), "topics"},
        {"in a key", json("capture", {{"text", "x"}, {"topic", "t"}, {"extra\0"s, 1}}), "extra\\u0000"},
        {"deep in an ignored argument", json("capture", std::move(deep_args)), "deep"},
        {"in a header", {"add_attachment", std::nullopt, "bytes"s, {{"name", "a.png\0.svg"s}}}, "name"},
    };
    for (auto& c : cases) {
        // Copied first, since the next line moves the call and its name away.
        const std::string command = c.call.name;
        auto r = call(std::move(c.call));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), "invalid args `" + c.key + "` for command `" + command +
                                 "`: invalid value: text holding U+0000, expected text without NUL characters")
            << c.what;
    }
    // If the text had reached the file system, "CLAUDE.md" followed by a NUL would have meant the
    // real CLAUDE.md.
    for (const char* f : {"CLAUDE.md", "AGENTS.md", "notes/keep.md"}) EXPECT_TRUE(exists(f)) << f;
    EXPECT_EQ(ok("topics"), ojson::array());  // nothing captured
    // A NUL in the command's own name gets a different answer: the name matches no command, so it
    // is simply unknown.
    EXPECT_EQ(call(json("read_doc\0"s, {{"path", "notes/keep.md"}})), std::unexpected("<unknown>"s));
}

TEST_F(Commands, WithoutAVault) {
    for (const char* c : {"topics", "edit_doc", "set_topics", "undo_turn", "all_files", "stream_items"}) {
        // One object with the keys all of these commands need. Extra keys are ignored, so each
        // gets past its argument check and fails for want of a vault.
        ojson args = {{"text", "x"}, {"topic", "t"}, {"path", "p"},     {"body", "b"},
                      {"base", "b"}, {"id", "i"},    {"topics", {"t"}}, {"turn", "t"}};
        EXPECT_EQ(err(c, args), "no vault is open") << c;
    }
    // The blank text is noticed before the missing vault.
    EXPECT_EQ(err("capture", {{"text", "  \n"}, {"topic", "t"}}), "nothing to capture");
    // These three answer null without a vault: having no turn or no vault is a normal state for
    // them, not an error.
    EXPECT_EQ(ok("busy_turn"), nullptr);
    EXPECT_EQ(ok("cancel_turn"), nullptr);
    EXPECT_EQ(ok("current_vault"), nullptr);
    EXPECT_EQ(call("no_such_command"), std::unexpected(std::string("<unknown>")));
}

TEST_F(Commands, APoisonedSessionLockFailsVaultCommandsOnly) {
    session::AppState poisoned;
    // The exception leaves the block while the guard is alive, and that is what marks the lock as
    // poisoned. It is caught at once, so only the mark remains.
    try {
        auto guard = poisoned.session->lock().value();
        throw std::runtime_error("a task failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    // A dispatcher over a state of its own, so the fixture's session stays usable.
    Dispatcher d(app, poisoned);
    // Waits for the answer before returning, which is why the callback may refer to the local
    // promise.
    auto run = [&](const char* name) {
        std::promise<std::expected<std::string, std::string>> answered;
        d.handle(Invocation{name, ojson::object(), std::nullopt, {}},
                 [&](auto a) { answered.set_value(std::move(a)); });
        return answered.get_future().get();
    };
    for (const char* c : {"topics", "busy_turn", "current_vault", "clear_old_conversations"})
        EXPECT_EQ(run(c), std::unexpected(std::string("poisoned lock: another task failed inside"))) << c;
    // The list of agents doesn't depend on the session, so it is still answered in full.
    EXPECT_EQ(run("harnesses"), R"([{"id":"claude","name":"Claude"},{"id":"mistral","name":"Mistral"}])");
}

TEST_F(Commands, SynchronousCommandsRunInArrivalOrderOffTheCallingThread) {
    open();
    std::mutex mu;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::promise<void> all;
    const int n = 50;
    // The calls are handed over one after another without waiting for answers, so many can be
    // queued at once and their order is put to the test.
    for (int i = 0; i < n; ++i) {
        dispatcher->handle(Invocation{"busy_turn", ojson::object(), std::nullopt, {}}, [&, i](auto) {
            std::lock_guard lock(mu);
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            // Counted under the lock, so exactly one callback, the last, fulfils the promise;
            // fulfilling it twice would throw.
            if (static_cast<int>(order.size()) == n) all.set_value();
        });
    }
    all.get_future().wait();
    for (int i = 0; i < n; ++i) EXPECT_EQ(order[i], i);
    // All on one thread of their own, never the caller's (the window's event loop).
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(Commands, EditsAndCaptureFollowTheirRules) {
    open();
    // The text is trimmed, and the topic loses its # and becomes lower case with a hyphen:
    // "#Market research" turns into "market-research".
    auto note = ok("capture", {{"text", "  Pick up the report  "}, {"topic", "#Market research"}});
    EXPECT_EQ(note["kind"], "note");
    EXPECT_EQ(note["text"], "Pick up the report");
    EXPECT_EQ(note["topics"], ojson::array({"market-research"}));
    // None of these gives a usable topic: nothing, only a #, only digits, a letter beyond ASCII, a
    // comma.
    for (const char* bad : {"", " # ", "2024", "Café", "Market research, Q3"})
        EXPECT_EQ(err("capture", {{"text", "x"}, {"topic", bad}}), "Pick a topic for this note.") << bad;
    const std::string id = note["id"];
    // `base` is the text the editor started from. If it isn't the note's current text, someone
    // changed the note in between and the edit is refused instead of overwriting it.
    EXPECT_EQ(err("edit_note", {{"id", id}, {"text", "new"}, {"base", "other"}}),
              "changed since it was opened: note " + id);
    // The base is compared without the blanks around it, so the extra space and newline don't
    // count as a change.
    EXPECT_EQ(ok("edit_note", {{"id", id}, {"text", "new"}, {"base", " Pick up the report\n"}})["text"], "new");

    // Both spellings become "budget-2025", and the note is filed under it once. Digits are fine
    // next to letters.
    auto refiled = ok("set_topics", {{"id", id}, {"topics", {"#Budget 2025", "budget-2025"}}});
    EXPECT_EQ(refiled["topics"], ojson::array({"budget-2025"}));
    // Unusable topics are dropped from the list, and here none is left.
    EXPECT_EQ(err("set_topics", {{"id", id}, {"topics", {"2025", " ", "café"}}}), "a note needs a topic");
    // The topic is a good one, so the unknown id is what gets reported.
    EXPECT_EQ(err("set_topics", {{"id", "01NOPE"}, {"topics", {"fresh"}}}), "unknown document: note 01NOPE");
    ok("delete_note", {{"id", id}});
    EXPECT_EQ(err("delete_note", {{"id", id}}), "unknown document: note " + id);

    EXPECT_EQ(err("edit_doc", {{"path", "exports/a.md"}, {"body", "x"}, {"base", ""}}),
              "unknown document: exports/a.md (only deliverables and pages can be edited)");
    // The page doesn't exist either, but the blank title is reported first.
    EXPECT_EQ(err("set_page_title", {{"path", "sources/none.md"}, {"title", "   "}}), "A page needs a title.");
}

TEST_F(Commands, AskEmitsBusyFirstAndUndoRestores) {
    open();
    // Put in place before the request, so that `ask` talks to the fake agent whose events the test
    // sends itself.
    fake_conversation();
    usable_agent();
    // Drops the events from opening the vault, so that the first one seen below belongs to `ask`.
    rec->clear();
    auto request = ok("ask", {{"text", "Write a.md"}});
    ASSERT_EQ(request["kind"], "request");
    const std::string turn = request["turn"];
    // One turn at a time: the second request is refused and names the turn that is still running.
    EXPECT_EQ(err("ask", {{"text", "again"}}), "a request is still running (" + turn + ")");
    EXPECT_EQ(ok("busy_turn"), turn);

    // Written after the turn began and before it ends, so the file counts as the turn's change and
    // can be undone.
    std::ofstream(root() / "a.md") << "made by the agent\n";
    agent->send(harness::TextDelta{"Done"});
    agent->send(harness::TurnEnd{});
    ASSERT_TRUE(rec->wait_for([](const auto& ev) { return has_stream(ev, "entry", "turn_end"); }));
    auto events = rec->emitted();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().event, "stream");
    EXPECT_EQ(events.front().payload, (ojson{{"kind", "busy"}, {"turn", turn}}));
    // The turn may still count as running for a moment after its last entry was emitted, so this
    // is polled rather than checked once.
    EXPECT_TRUE(eventually([&] { return ok("busy_turn") == nullptr; }));

    rec->clear();
    EXPECT_EQ(ok("undo_turn", {{"turn", turn}}), ojson::array());
    EXPECT_FALSE(std::filesystem::exists(root() / "a.md"));
    EXPECT_TRUE(has_stream(rec->emitted(), "entry", "undo"));
    rec->clear();
    // Undoing again gives the same answer but emits nothing, so the view gets no second undo
    // entry.
    EXPECT_EQ(ok("undo_turn", {{"turn", turn}}), ojson::array());  // already undone
    EXPECT_TRUE(rec->emitted().empty());
}

TEST_F(Commands, AskDetectsTheAgentWithoutHoldingOrWritingTheStoredStatus) {
    open();
    // Claude Code, signed in, that takes a second to tell its version.
    const fs::path detecting = tmp.path() / "detecting";
    const fs::path claude = tmp.path() / "claude";
    // The marker file appears just before the one-second sleep, so a test that sees it knows
    // detection is under way. Uses other than the version and the sign-in check fail, so the
    // request may end in an error; its answer is ignored.
    std::ofstream(claude) << "#!/bin/sh\nif [ \"$1\" = --version ]; then touch '" << detecting.string()
                          << "'; sleep 1; echo '9.9.9 (Claude Code)'; exit 0; fi\n"
                          << "if [ \"$1\" = auth ]; then echo '{\"loggedIn\": true}'; exit 0; fi\nexit 1\n";
    fs::permissions(claude, fs::perms::owner_all);
    ::setenv("TARNWICK_CLAUDE_BIN", claude.c_str(), 1);

    auto done = std::make_shared<std::promise<void>>();
    auto asked = done->get_future();
    dispatcher->handle({"ask", ojson{{"text", "hello"}}, std::nullopt, {}}, [done](auto) { done->set_value(); });
    ASSERT_TRUE(eventually([&] { return fs::exists(detecting); }));
    // Takes the lock on another thread and lets it go at once. Half a second is less than the
    // script sleeps, so a lock held during detection would make this wait run out.
    auto taken = std::async(std::launch::async, [&] { (void)state.status->lock(); });
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(500)), std::future_status::ready)
        << "the status lock is held while the agent is detected";
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Checked only after `ask` has answered, when a status it meant to store would be there.
    EXPECT_FALSE(**state.status->lock()) << "ask stored a status";
}

TEST_F(Commands, ClearingOldConversationsAlwaysSaysSo) {
    open();
    rec->clear();
    // There is nothing old to clear, yet one entry still arrives, with a count of 0, so the user
    // sees that the command ran.
    EXPECT_EQ(ok("clear_old_conversations"), nullptr);
    auto events = rec->emitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["entry"]["kind"], "cleared");
    EXPECT_EQ(events[0].payload["entry"]["count"], 0);

    // An old month with a request: the view is told the log changed before the cleared line arrives.
    std::filesystem::create_directories(root() / ".vault" / "stream");
    // The file's name carries its month, January 2020. It holds one request, which gives the count
    // of 1 below.
    std::ofstream(root() / ".vault" / "stream" / "2020-01.jsonl")
        << R"({"kind":"request","id":"01DXF6DT000000000000000000","created":"2020-01-05T10:00:00.000Z","text":"old","turn":"01DXF6DT000000000000000001","topics":[]})"
        << "\n";
    rec->clear();
    EXPECT_EQ(ok("clear_old_conversations"), nullptr);
    events = rec->emitted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "vault-changed");
    // The change is reported for the folder as a whole, not for the removed file.
    EXPECT_EQ(events[0].payload, (ojson{{"paths", {".vault/stream/"}}}));
    EXPECT_EQ(events[1].event, "stream");
    EXPECT_EQ(events[1].payload["entry"]["count"], 1);
    EXPECT_FALSE(std::filesystem::exists(root() / ".vault" / "stream" / "2020-01.jsonl"));
}
