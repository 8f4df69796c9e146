// A request end to end: lodex-dev runs one turn with the Claude Code stand-in, which calls the
// real tool server over HTTP with the bearer header it was given and writes a file; the turn's
// end lists the file and the topic, and an undo restores the vault.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/process.hpp"
#include "dev_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using common::ojson;

// Runs the tool twice as separate processes that share just the vault and the data folder, so the
// undo has to work from what the first run left on disk.
TEST(AskEndToEnd, ATurnWithTheToolServerThenItsUndo) {
    test_support::TempDir tmp;
    const fs::path vault = tmp.path() / "vault", data = tmp.path() / "data";
    fs::create_directories(vault);
    // The tool call spells its topics "Q3 Plan" and "#Ops", and the command line adds q3-plan.
    // They are expected to come out as ops and q3-plan, with the repeated one listed once.
    ojson scenario = {
        {"log", (tmp.path() / "claude.log").string()},
        {"turns",
         {{{"steps",
            {{{"mcp_call",
               {{"id", "toolu_1"},
                {"server", "vault"},
                {"tool", "set_turn_topics"},
                {"arguments", {{"topics", {"Q3 Plan", "#Ops"}}}}}}},
             {{"write_file",
               {{"id", "toolu_2"}, {"path", "deliverables/plan.md"}, {"content", "---\ntitle: Plan\n---\n# Plan\n"}}}},
             {{"text", "The plan is in deliverables/plan.md."}}}}}}},
    };
    const fs::path script = fake_claude_script(tmp.path(), scenario);

    common::Command ask;
    ask.program = kLodexDev;
    ask.args = {"ask",    vault.string(), "Draft the Q3 plan", "--topic", "q3-plan",
                "--data", data.string(),  "--timeout",         "60"};
    // HOME and XDG_DATA_HOME point into the temporary folder, so whatever is looked up there
    // doesn't come from the developer's own account.
    ask.env = {{"TARNWICK_CLAUDE_BIN", script.string()},
               {"HOME", tmp.path().string()},
               {"XDG_DATA_HOME", (tmp.path() / "xdg").string()},
               {"PATH", "/usr/bin:/bin"}};
    // The wait of 90 seconds is longer than the 60 passed with --timeout, which leaves the tool
    // time to stop and report by itself.
    auto run = common::run(ask, std::chrono::seconds(90));
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->status.success()) << run->err;
    auto lines = json_lines(run->out);

    // UI events first, in order, up to the busy event without a turn; then the turn's entries.
    std::vector<std::string> kinds;
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        const auto& l = lines[i];
        kinds.push_back(l["kind"].get<std::string>() +
                        (l.contains("entry") ? ":" + l["entry"]["kind"].get<std::string>() : std::string()));
        // The first busy event carries the turn's id and doesn't stop the loop; the closing one
        // has a null turn.
        if (l["kind"] == "busy" && l["turn"].is_null()) break;
    }
    const std::vector<std::string> want = {"entry:request",  "busy",           "model",
                                           "entry:activity", "entry:activity", "delta",
                                           "entry:agent",    "entry:turn_end", "busy"};
    EXPECT_EQ(kinds, want) << run->out;
    // Shows that the loop stopped at the closing event instead of running out of lines. With the
    // expected kinds, `i` is 8 here and the fixed indexes below exist.
    ASSERT_LT(i, lines.size());
    const std::string turn = lines[1]["turn"].get<std::string>();
    EXPECT_EQ(lines[3]["entry"]["label"], "Tuned in to #ops, #q3-plan");
    const auto& end = lines[7]["entry"];
    EXPECT_EQ(end["outcome"], "completed");
    EXPECT_EQ(common::dump_compact(end["changes"]), R"([{"path":"deliverables/plan.md","op":"create"}])");
    EXPECT_EQ(common::dump_compact(end["about"]), R"(["ops","q3-plan"])");

    std::vector<std::string> stored;
    for (std::size_t k = i + 1; k < lines.size(); ++k) stored.push_back(lines[k]["kind"].get<std::string>());
    // The busy, model and delta events are for the UI alone and don't appear among the turn's
    // entries.
    EXPECT_EQ(stored, (std::vector<std::string>{"request", "activity", "activity", "agent", "turn_end"}));
    EXPECT_TRUE(fs::exists(vault / "deliverables" / "plan.md"));

    common::Command undo;
    undo.program = kLodexDev;
    // The id taken from the first busy event tells the undo which turn to reverse.
    undo.args = {"undo", vault.string(), "--data", data.string(), turn};
    undo.env = {{"HOME", tmp.path().string()}};
    auto undone = common::run(undo, std::chrono::seconds(30));
    ASSERT_TRUE(undone && undone->status.success()) << (undone ? undone->err : undone.error());
    EXPECT_NE(undone->out.find(R"("outcome":"done")"), std::string::npos) << undone->out;
    EXPECT_FALSE(fs::exists(vault / "deliverables" / "plan.md"));
}
