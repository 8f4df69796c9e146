/*
 * Checks how a conversation turns what the agent reports into activity labels, remembered context
 * and file changes. The first tests call the free functions directly with tables and hand-built
 * logs. The PairingTest ones start a turn on a fake agent and feed updates to on_update, which
 * keeps state between calls: whether work was delegated, which reports still wait for their
 * counterpart, and which paths the agent wrote. The order of the calls within such a test
 * therefore matters, as each expectation builds on the updates before it.
 */
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_core/conversation.hpp"
#include "fake_driver.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/vault.hpp"

namespace fs = std::filesystem;
using namespace app_core;
using common::json;
using vault_core::vault::Vault;

TEST(ActivityLabel, Table) {
    struct Case {
        const char* name;
        json input;
        // The file the call touches, handed over apart from the input; the Edit, Read and Write
        // labels take their path from here.
        std::optional<std::string> path;
        // Nothing means the call gets no activity entry at all.
        std::optional<std::string> label;
    };
    // Values of the wrong type count as absent: agent 5 gives way to agent_type "helper". An empty
    // Bash description is different from a wrong one: "" yields the bare "Ran a command", while 3
    // falls back to the command, "ls -la". Topics are turned into slugs, deduplicated and sorted,
    // so "Q3 Plan", "q3-plan", "#ops", 5 and "!!" leave "#ops, #q3-plan". Tools without a label of
    // their own lose the server prefix and are shown in lower case.
    const Case cases[] = {
        {"Searching for relevant tools…", json::object(), {}, std::nullopt},
        {"Waiting for background work", json::object(), {}, std::nullopt},
        {"Task",
         {{"subagent_type", "artifact-designer"}, {"description", "Design the deck"}},
         {},
         "Delegated to artifact-designer: Design the deck"},
        {"Agent", {{"agent", 5}, {"agent_type", "helper"}, {"description", ""}}, {}, "Delegated to helper"},
        {"spawn_subagent", json::object(), {}, "Delegated to subagent"},
        {"Edit", json::object(), "notes/a.md", "Edited notes/a.md"},
        {"MultiEdit", json::object(), {}, "Edited a file"},
        {"Read", json::object(), "/elsewhere/x.txt", "Read /elsewhere/x.txt"},
        {"read_file", json::object(), {}, "Read a file"},
        {"Write", json::object(), "a.md", "Wrote a.md"},
        {"Grep", json::object(), {}, "Searched the vault"},
        {"Bash", {{"description", "List files"}, {"command", "ls"}}, {}, "Ran a command: List files"},
        {"Bash", {{"description", ""}, {"command", "ls"}}, {}, "Ran a command"},
        {"Bash", {{"description", 3}, {"command", "ls -la"}}, {}, "Ran a command: ls -la"},
        {"Bash", json::object(), {}, "Ran a command"},
        {"mcp__vault__add_note", {{"topic", "ops"}, {"text", "x"}}, {}, "Added a note to #ops"},
        {"mcp__vault__add_note", {{"text", "x"}}, {}, "Added a note"},
        {"mcp__vault__move_file", {{"from", "a.md"}, {"to", "b/a.md"}}, {}, "Moved a.md to b/a.md"},
        {"mcp__vault__move_file", {{"from", "a.md"}}, {}, "Moved a file"},
        {"mcp__vault__list_topics", json::object(), {}, "Listed topics"},
        {"mcp__vault__rename_file", {{"path", "a.md"}, {"name", "b.md"}}, {}, "Renamed a.md to b.md"},
        {"mcp__vault__rename_file", {{"path", "a.md"}, {"name", nullptr}}, {}, "Renamed a file"},
        {"mcp__vault__delete_file", {{"path", "old.md"}}, {}, "Deleted old.md"},
        {"mcp__vault__delete_file", json::object(), {}, "Deleted a file"},
        {"mcp__vault__read_document", {{"path", "r.pdf"}, {"pages", "1-3"}}, {}, "Read r.pdf, 1-3"},
        {"mcp__vault__read_document", {{"pages", "1-3"}}, {}, "Read a document"},
        {"mcp__vault__read_document", {{"path", "r.pdf"}, {"pages", nullptr}}, {}, "Read r.pdf"},
        {"mcp__vault__describe_table", {{"table", "sales"}}, {}, "Inspected table sales"},
        {"mcp__vault__describe_table", {{"table", ""}}, {}, "Listed vault tables"},
        {"mcp__vault__set_turn_topics",
         {{"topics", {"Q3 Plan", "q3-plan", "#ops", 5, "!!"}}},
         {},
         "Tuned in to #ops, #q3-plan"},
        {"mcp__vault__set_turn_topics", {{"topics", json::array()}}, {}, std::nullopt},
        {"mcp__vault__export_document", {{"path", "d.md"}, {"format", "docx"}}, {}, "Exported d.md to Word"},
        {"mcp__vault__export_document", {{"format", "PDF"}}, {}, "Exported a document to a file"},
        {"mcp__vault__export_artifact",
         {{"path", "artifacts/d.html"}, {"format", "pptx"}},
         {},
         "Exported artifacts/d.html to PowerPoint"},
        {"mcp__vault__export_artifact", {{"format", "zip"}}, {}, "Exported an artifact"},
        {"mcp__vault__search_documents", {{"query", "revenue"}}, {}, "Searched documents for \u201crevenue\u201d"},
        {"mcp__vault__search_documents", json::object(), {}, "Searched documents"},
        {"mcp__vault__list_vault_images", json::object(), {}, "Listed vault images"},
        {"mcp__vault__fetch_stock_image", {{"filename", "cat.jpg"}}, {}, "Fetched stock photo (cat.jpg)"},
        {"mcp__vault__fetch_stock_image", {{"filename", ""}}, {}, "Fetched a stock photo"},
        {"mcp__vault__search_stock_images", {{"query", "cats"}}, {}, "Searched stock photos for \u201ccats\u201d"},
        {"mcp__vault__query_table", {{"sql", "select 1"}}, {}, "Used query_table"},
        {"MCP__Other__Do_Thing", json::object(), {}, "Used do_thing"},
        {"WebFetch", json::object(), {}, "Used webfetch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conversation::activity_label(c.name, c.input, c.path), c.label) << c.name << " " << c.input.dump();
}

TEST(ActivityLabel, ToolKindsAndPaths) {
    // Tool names are compared without regard to case.
    EXPECT_TRUE(conversation::is_write_tool("Write_File"));
    EXPECT_FALSE(conversation::is_write_tool("Read"));
    for (auto n : {"Task", "agent", "spawn_subagent", "SubAgent"})
        EXPECT_TRUE(conversation::is_delegation_tool(n)) << n;
    // The whole name has to match; beginning with "agent" is not enough.
    EXPECT_FALSE(conversation::is_delegation_tool("agents_md"));
    EXPECT_EQ(conversation::relative("/v/root", "/v/root/a/b.md"), "a/b.md");
    // /v/rootx begins with the same characters as the root but is another folder, so the path
    // stays whole.
    EXPECT_EQ(conversation::relative("/v/root", "/v/rootx/b.md"), "/v/rootx/b.md");
    EXPECT_EQ(conversation::relative("/v/root", "notes/b.md"), "notes/b.md");
}

TEST(Memory, BudgetClipTopicsAndUndone) {
    auto request = [](std::string turn, std::string text, std::vector<std::string> topics = {}) {
        // Braced initializers are evaluated from left to right, so the id is built from turn
        // before turn is moved away.
        return StreamEntry{
            RequestEntry{"R" + turn, "2025-01-01T00:00:00.000Z", std::move(text), std::move(turn), std::move(topics)}};
    };
    auto reply = [](std::string turn, std::string text) {
        return StreamEntry{AgentEntry{std::move(turn), "x", std::move(text)}};
    };

    // With nothing to tell, the heading is left out too, so a first request gets no empty
    // preamble.
    EXPECT_EQ(conversation::memory({}, std::nullopt), "");

    // The limit is 2000 characters: text of exactly that length stays as it is, and one more is
    // cut and marked with an ellipsis.
    const std::string exact(2000, 'a'), over(2001, 'b');
    EXPECT_EQ(conversation::clip(exact), exact);
    EXPECT_EQ(conversation::clip(over), std::string(2000, 'b') + "\u2026");
    std::string wide;
    // Each character takes two bytes, so the expected cut at byte 4000 is again 2000 characters.
    // Counting bytes would keep only half of them.
    for (int i = 0; i < 2001; ++i) wide += "\u00e9";
    EXPECT_EQ(conversation::clip(wide), wide.substr(0, 4000) + "\u2026");

    // Each turn covers one rule. T2 has activity but no reply and is left out, as is the request
    // without a turn. T3 has two replies, of which the last counts; its topic comes only from the
    // end of the turn, and its undo adds a remark.
    std::vector<StreamEntry> log = {
        request("T1", "first", {"ops"}),
        reply("T1", "one"),
        request("T2", "no reply"),
        StreamEntry{ActivityEntry{"T2", "x", "Read", "Read a", false}},
        request("T3", "topic by the agent"),
        reply("T3", "draft"),
        reply("T3", "three"),
        StreamEntry{TurnEndEntry{"T3", "x", harness::Outcome::Completed, {}, {}, {}, {"ops"}}},
        StreamEntry{UndoEntry{"T3", "x", true, {}}},
        StreamEntry{RequestEntry{"R", "x", "no turn", std::nullopt, {"ops"}}},
        request("T4", "elsewhere", {"q3"}),
        reply("T4", "four"),
    };
    EXPECT_EQ(conversation::memory(log, std::nullopt),
              "Earlier in this conversation, for context only (the files may have changed since):\n\n"
              "User: first\nAssistant: one\n\n"
              "User: topic by the agent\nAssistant: three\n(The user undid this turn's file changes.)\n\n"
              "User: elsewhere\nAssistant: four\n\n---\n\n");
    // T1 matches through its request's topics and T3 through those of its turn end; T4 belongs to
    // q3 and drops out.
    EXPECT_EQ(conversation::memory(log, std::string("ops")),
              "Earlier in this conversation, for context only (the files may have changed since):\n\n"
              "User: first\nAssistant: one\n\n"
              "User: topic by the agent\nAssistant: three\n(The user undid this turn's file changes.)\n\n---\n\n");

    // One exchange can't pass the budget (each side is clipped), several together do: the walk
    // keeps the newest that fit and stops at the first that does not, even when older ones are small.
    std::string big;
    for (int i = 0; i < 2000; ++i) big += "\u20ac";  // 3 bytes each: about 12 KB per exchange
    // The oldest exchange, and small enough to fit in what three big ones leave of the budget. Its
    // absence shows that the walk stops at the first exchange that does not fit and does not skip
    // over it.
    std::vector<StreamEntry> many = {request("S", "small"), reply("S", "tiny")};
    for (int i = 0; i < 5; ++i) {
        std::string t = "B" + std::to_string(i);
        // The text is exactly 2000 characters, so clipping leaves it whole and the sizes worked
        // out below hold.
        many.push_back(request(t, big));
        many.push_back(reply(t, big));
    }
    const std::string block = conversation::memory(many, std::nullopt);
    const std::string one = "User: " + big + "\nAssistant: " + big;
    // One exchange is 2 * 6000 bytes plus 18 for the two speaker names, 12018 in all. Three make
    // 36054 and fit in 48000; four make 48072 and do not.
    ASSERT_LT(3 * one.size(), 48000u);
    ASSERT_GT(4 * one.size(), 48000u);
    EXPECT_EQ(block.find("small"), std::string::npos);
    std::size_t count = 0;
    // The big text contains no "User: ", so each hit is the start of one exchange.
    for (auto at = block.find("User: "); at != std::string::npos; at = block.find("User: ", at + 1)) ++count;
    EXPECT_EQ(count, 3u);
}

namespace {

// A conversation with one turn already under way on a fake agent, so updates can be fed in by
// hand.
struct PairingTest : ::testing::Test {
    test_support::TempDir tmp;
    std::shared_ptr<app_core_test::FakeAgent> agent = std::make_shared<app_core_test::FakeAgent>();
    std::optional<Vault> vault;
    std::unique_ptr<Conversation> conv;
    std::optional<ConversationUpdates> updates;

    void SetUp() override {
        fs::create_directories(tmp.path() / "vault");
        vault.emplace(std::move(*Vault::init(tmp.path() / "vault", tmp.path() / "data")));
        harness::StartOptions options;
        options.cwd = vault->root;
        conv = std::make_unique<Conversation>(std::make_shared<app_core_test::FakeDriver>(agent), options, nullptr);
        auto r = conv->ask(*vault, "go", std::nullopt);
        ASSERT_TRUE(r);
        // Kept for the whole test, as this is the receiving end of what the observer posts for the
        // running turn.
        updates = std::move(r->updates);
    }

    // Labels of the activity entries the updates produce, "*" marking a sub-agent's.
    std::vector<std::string> labels(const std::vector<harness::Update>& list) {
        std::vector<std::string> out;
        // The updates go through the one conversation in order, so a later call to labels carries
        // on from the state an earlier one left.
        for (const auto& u : list)
            for (const auto& e : conv->on_update(*vault, u))
                if (auto* entry = std::get_if<EntryEvent>(&e))
                    if (auto* a = std::get_if<ActivityEntry>(&entry->entry))
                        out.push_back((a->subagent ? "*" : "") + a->label);
        return out;
    }
};

// Both reports below carry the same tool name and arguments, which is all they have in common to
// be matched by: the server's has no id.
const json kNote = {{"text", "hello"}, {"topic", "ops"}};
// Starting this tool is what makes the conversation take sub-agent calls into account.
const harness::Update kDelegate = harness::ToolStart{"t0", "Task", {{"subagent_type", "researcher"}}};
const harness::Update kFromAgent = harness::SubagentTool{"s1", "mcp__vault__add_note", kNote, true};
const harness::Update kFromServer = harness::SubagentTool{"", "mcp__vault__add_note", kNote, false};

}  // namespace

TEST_F(PairingTest, OneCallReportedByBothSidesShowsOnce) {
    using V = std::vector<std::string>;
    EXPECT_EQ(labels({kFromServer}), V{});  // not delegated: the main agent's own call shows through ToolStart
    EXPECT_EQ(labels({kDelegate}), V{"Delegated to researcher"});
    // Whichever side reports first, the pair gives one entry, and once matched it is used up: the
    // next line starts afresh.
    EXPECT_EQ(labels({kFromAgent, kFromServer}), V{"*Added a note to #ops"});
    EXPECT_EQ(labels({kFromServer, kFromAgent}), V{"*Added a note to #ops"});
    // Two reports from the agent are two calls, even with the same arguments and id, so both show
    // at once and wait for the server's side.
    EXPECT_EQ(labels({kFromAgent, kFromAgent}), (V{"*Added a note to #ops", "*Added a note to #ops"}));
    EXPECT_EQ(labels({kFromServer, kFromServer}), V{});  // each pairs with one of the agent's two reports
    // Both waiting reports were used up by the line above, so this one has no counterpart and
    // shows as a call of its own.
    EXPECT_EQ(labels({kFromServer}), V{"*Added a note to #ops"});
}

TEST_F(PairingTest, TheObserverPostsIntoTheChannelWithoutTheConversation) {
    EXPECT_EQ(labels({kDelegate}).size(), 1u);
    auto observer = conv->mcp_observer();
    // Called from another thread, as the observer needs only the call itself and touches neither
    // the vault nor the list of entries.
    std::thread([&] { observer("mcp__vault__add_note", kNote); }).join();
    auto u = updates->recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(u);
    auto* sub = std::get_if<harness::SubagentTool>(&u->update);
    ASSERT_TRUE(sub);
    // An update without an id and not from the agent is the server's side of a call, the same form
    // as kFromServer.
    EXPECT_FALSE(sub->from_agent);
    EXPECT_EQ(sub->id, "");
    // Only here does the conversation see the posted update; the agent's report then pairs with it
    // and adds no second entry.
    EXPECT_EQ(labels({u->update, kFromAgent}), std::vector<std::string>{"*Added a note to #ops"});
}

TEST_F(PairingTest, MainAgentToolsAndWatchedPaths) {
    const std::string inside = (vault->root / "artifacts" / "deck.html").string();
    // The absolute path is shown relative to the vault. The empty topic list gives no label, so
    // three calls leave two entries.
    EXPECT_EQ(labels({harness::ToolStart{"t1", "Write", {{"file_path", inside}}},
                      harness::ToolStart{"t2", "mcp__vault__set_turn_topics", {{"topics", json::array()}}},
                      harness::ToolStart{"t3", "Read", json::object()}}),
              (std::vector<std::string>{"Wrote artifacts/deck.html", "Read a file"}));
    EXPECT_TRUE(conv->on_watched_paths({"artifacts/other.html"}).empty());  // not delegated yet

    // This tool has no label, so the result is of no interest, but it counts as delegation: from
    // here on, watched paths may be a sub-agent's work.
    labels({harness::ToolStart{"t4", "Waiting for background work", json::object()}});
    auto events =
        conv->on_watched_paths({"artifacts/deck.html", "sources/a.pdf", "deliverables/r.md", "artifacts/x.html"});
    // deck.html is left out because the main agent's own Write has already shown it, and
    // sources/a.pdf because changes in that folder are not reported as written.
    std::vector<std::string> got;
    for (const auto& e : events) got.push_back(std::get<ActivityEntry>(std::get<EntryEvent>(e).entry).label);
    EXPECT_EQ(got, (std::vector<std::string>{"Wrote deliverables/r.md", "Wrote artifacts/x.html"}));
    // A path that has been shown once is not shown again in the same turn.
    EXPECT_TRUE(conv->on_watched_paths({"artifacts/x.html"}).empty());

    // Every call the agent started is kept for attribution, labelled or not.
    fs::create_directories(vault->root / "artifacts");
    // The fake agent writes nothing itself, so the file is put in place here, where the Write call
    // t1 said it would be.
    std::ofstream(vault->root / "artifacts" / "deck.html") << "<html></html>";
    auto end = conv->on_update(*vault, harness::TurnEnd{});
    const auto& te = std::get<TurnEndEntry>(std::get<EntryEvent>(end[0]).entry);
    // The change is found when the turn ends and tied to that earlier Write by its path.
    ASSERT_EQ(te.changes.size(), 1u);
    EXPECT_EQ(te.changes[0].path, "artifacts/deck.html");
}

TEST_F(PairingTest, DiagnosticsFollowTheSettingButFailuresAlwaysShow) {
    struct Case {
        const char* debug;  // nullptr: unset
        bool on;
    };
    // Only an unset variable and "0" switch the diagnostics off; an empty value counts as on.
    const Case cases[] = {{nullptr, false}, {"0", false}, {"", true}, {"1", true}};
    for (const auto& c : cases) {
        if (c.debug)
            ::setenv("TARNWICK_DEBUG", c.debug, 1);
        else
            ::unsetenv("TARNWICK_DEBUG");
        // The same process expects different answers from one round to the next, so the variable
        // has to be read at each call and not remembered.
        EXPECT_EQ(conversation::debug(), c.on);
        ::testing::internal::CaptureStderr();
        // Only the failed server is reported, whatever the setting; the connected one stays
        // silent.
        conv->on_update(*vault, harness::Started{"s", "m", {}, {{"vault", "failed"}, {"other", "connected"}}});
        // 50 of 200 tokens gives the 25% in the expected line, which appears only with diagnostics
        // on.
        conv->on_update(*vault, harness::Usage{50, 200});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string("MCP server vault is failed\n") + (c.on ? "context: 50/200 tokens (25%)\n" : ""))
            << (c.debug ? c.debug : "unset");
    }
    ::unsetenv("TARNWICK_DEBUG");
}
