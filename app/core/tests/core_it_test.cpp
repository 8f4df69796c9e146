// A scripted headless session through lodex-dev: open a vault, ask the Claude Code stand-in
// (which calls the real tool server), try to change folders and agents mid-turn, and read the
// events and the Stream afterwards.
#include <fstream>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/process.hpp"
#include "dev_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using common::ojson;

namespace {

// Checks that a refused change of folder or agent leaves the running turn alone, and that the turn
// still finishes in the folder where it began.
TEST(CoreSession, ATurnWithRefusedSwitchesMidTurn) {
    test_support::TempDir tmp;
    const fs::path a = tmp.path() / "a", b = tmp.path() / "b", data = tmp.path() / "data";
    fs::create_directories(a);
    fs::create_directories(b);
    // The steps of the single turn, in order. The pause of 1500 ms holds the turn open after the
    // topic call, so that the commands below meet it while it is running.
    ojson scenario = {
        {"turns",
         {{{"steps",
            {{{"mcp_call",
               {{"id", "toolu_1"},
                {"server", "vault"},
                {"tool", "set_turn_topics"},
                {"arguments", {{"topics", {"Launch"}}}}}}},
             {{"sleep_ms", 1500}},
             {{"write_file",
               {{"id", "toolu_2"},
                {"path", "deliverables/launch.md"},
                {"content", "---\ntitle: Launch\n---\n# Launch\n"}}}},
             {{"text", "Written."}}}}}}},
    };
    const fs::path script = fake_claude_script(tmp.path(), scenario);

    // Builds one command as a single line of JSON; the newline ends it, so the commands can simply
    // be joined into one input.
    auto op = [](const std::string& name, ojson args = ojson::object()) {
        ojson line;
        line["op"] = name;
        line["args"] = std::move(args);
        return common::dump_compact(line) + "\n";
    };
    common::Command core;
    core.program = kLodexDev;
    core.args = {"core", "--data", data.string()};
    // Keeps the run apart from the machine it runs on: the agent is the script, the second agent's
    // program does not exist, and the home folder is the temporary one.
    core.env = {{"TARNWICK_CLAUDE_BIN", script.string()},
                {"TARNWICK_VIBE_BIN", (tmp.path() / "no-vibe").string()},
                {"HOME", tmp.path().string()},
                {"PATH", "/usr/bin:/bin"}};
    // The wait of 300 ms is well below the script's pause, so both switches are tried mid-turn.
    // "wait-idle" must come before "stream" and "topics", or they would be answered before the
    // turn has ended.
    core.input = op("open", {{"path", a.string()}}) + op("ask", {{"text", "Draft the launch note"}}) +
                 op("wait", {{"ms", 300}}) + op("open", {{"path", b.string()}}) +
                 op("set-harness", {{"id", "mistral"}}) + op("wait-idle") + op("stream") + op("topics");
    auto run = common::run(core, std::chrono::seconds(90));
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->status.success()) << run->err;
    auto lines = json_lines(run->out);

    std::vector<std::string> replies, stream_kinds;
    ojson stream_page, topics;
    for (const auto& l : lines) {
        if (l.contains("reply")) {
            // A refused command still gets a reply. Its error is appended after a colon, so one
            // list checks order and outcome together.
            replies.push_back(l["reply"].get<std::string>() +
                              (l.contains("error") ? ": " + l["error"].get<std::string>() : ""));
            if (l["reply"] == "stream") stream_page = l["value"];
            if (l["reply"] == "topics") topics = l["value"];
        } else if (l.value("event", "") == "stream") {
            const auto& p = l["payload"];
            // Entries also show their own kind, as in "entry:agent"; other events show just
            // theirs.
            stream_kinds.push_back(p["kind"].get<std::string>() +
                                   (p.contains("entry") ? ":" + p["entry"]["kind"].get<std::string>() : ""));
        }
    }
    const std::vector<std::string> want_replies = {
        "open",
        "ask",
        "wait",
        "open: A request is still running. Stop it or wait for it to finish, then change folders.",
        "set-harness: A request is still running. Stop it or wait for it to finish, then switch agents.",
        "wait-idle",
        "stream",
        "topics"};
    EXPECT_EQ(replies, want_replies) << run->out;
    // The two activities are the topic call and the file write. The busy events mark the start and
    // the end of the turn.
    const std::vector<std::string> want_events = {"busy",  "model",       "entry:activity", "entry:activity",
                                                  "delta", "entry:agent", "entry:turn_end", "busy"};
    EXPECT_EQ(stream_kinds, want_events) << run->out;

    // The turn ended in vault a, with its file and topic; b never became a vault.
    ASSERT_TRUE(stream_page.contains("entries"));
    const auto& last = stream_page["entries"].back();
    EXPECT_EQ(last["kind"], "turn_end");
    EXPECT_EQ(last["changes"], ojson::parse(R"([{"path":"deliverables/launch.md","op":"create"}])"));
    // The agent declared "Launch"; the entry holds the topic's id in lower case.
    EXPECT_EQ(last["about"], ojson::array({"launch"}));
    EXPECT_FALSE(fs::exists(a / ".vault" / "turn.json"));
    EXPECT_FALSE(fs::exists(b / ".vault"));
    EXPECT_TRUE(fs::exists(a / "deliverables" / "launch.md"));
}

}  // namespace
