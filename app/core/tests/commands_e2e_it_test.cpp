// The commands as a script drives them: lodex-dev cmd over the same dispatcher the window uses,
// with the Claude Code stand-in as the agent: open a vault, capture a note, ask, receive the
// turn's events, undo.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/process.hpp"
#include "dev_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using common::ojson;

namespace {

// The lines the tool prints, kept as they arrive.
struct Lines {
    // Guards `seen`: the tool's output handler adds lines while the test's own thread waits for
    // them and reads them.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ojson> seen;

    void add(std::string_view line) {
        // A line that doesn't parse is kept as a JSON string rather than dropped, so indexes still
        // match the lines printed, and is_reply, which wants an object, passes over it.
        auto j = common::parse_ordered(line);
        std::lock_guard lock(mu);
        seen.push_back(j ? *j : ojson(std::string(line)));
        cv.notify_all();
    }
    // The first line from `from` on that `pred` accepts; its index.
    std::optional<std::size_t> wait(std::size_t from, const std::function<bool(const ojson&)>& pred) {
        std::unique_lock lock(mu);
        std::optional<std::size_t> at;
        cv.wait_for(lock, std::chrono::seconds(30), [&] {
            // Each wake-up scans again from `from`, so a line that came before the wait began is
            // found too. The assignment only records the index; its has_value() is true. After 30
            // seconds without a match the result is empty.
            for (std::size_t i = from; i < seen.size(); ++i)
                if (pred(seen[i])) return (at = i).has_value();
            return false;
        });
        return at;
    }
    // Returns a copy made under the lock: a later add may move the vector's elements, which would
    // leave a reference dangling.
    ojson at(std::size_t i) {
        std::lock_guard lock(mu);
        return seen.at(i);
    }
};

// Tells a command's answer from the events printed between answers, which carry an `event` key
// instead.
bool is_reply(const ojson& l) { return l.is_object() && (l.contains("ok") || l.contains("err")); }

}  // namespace

TEST(CommandsScript, OpenCaptureAskUndo) {
    test_support::TempDir tmp;
    const fs::path vault = tmp.path() / "vault";
    fs::create_directories(vault);
    // One turn of three steps. Only the middle one touches the vault, which is why the turn's end
    // lists a single change further down.
    ojson scenario = {
        {"turns",
         {{{"steps",
            {{{"text", "Drafting."}},
             {{"write_file", {{"id", "toolu_1"}, {"path", "deliverables/plan.md"}, {"content", "# Plan\n"}}}},
             {{"text", "The plan is in deliverables/plan.md."}}}}}}}};
    const fs::path script = fake_claude_script(tmp.path(), scenario);

    Lines out;
    common::Command cmd;
    cmd.program = kLodexDev;
    cmd.args = {"cmd", "--data", (tmp.path() / "data").string()};
    cmd.env = {{"TARNWICK_CLAUDE_BIN", script.string()},
               {"TARNWICK_VIBE_BIN", (tmp.path() / "none").string()},
               {"HOME", tmp.path().string()},
               {"PATH", "/usr/bin:/bin"}};
    common::LineHandlers handlers;
    handlers.on_stdout = [&](std::string_view l) { out.add(l); };
    handlers.on_stderr = [](std::string_view) {};
    auto child = common::Child::spawn(cmd, handlers);
    ASSERT_TRUE(child) << child.error();
    // The tool reads one command per line, so the JSON is dumped compactly and ended with a
    // newline. A failed ASSERT leaves only this lambda, not the test.
    auto send = [&](ojson line) { ASSERT_TRUE(child->write(common::dump_compact(line) + "\n")); };

    send({{"cmd", "open_vault"}, {"args", {{"path", vault.string()}}}});
    auto opened = out.wait(0, is_reply);
    ASSERT_TRUE(opened);
    EXPECT_EQ(out.at(*opened)["ok"]["name"], "vault");

    send({{"cmd", "capture"}, {"args", {{"text", "Call the printer"}, {"topic", "#Ops"}}}});
    // Answers are told apart by their order alone, so each search starts just past the answer
    // before it.
    auto captured = out.wait(*opened + 1, is_reply);
    ASSERT_TRUE(captured);
    EXPECT_EQ(out.at(*captured)["ok"]["topics"], ojson::array({"ops"}));

    send({{"cmd", "ask"}, {"args", {{"text", "Draft the plan"}, {"topic", nullptr}}}});
    // The busy event and the answer are both sought from the same starting point, so that
    // comparing their indexes shows which was printed first.
    auto busy = out.wait(*captured + 1, [](const ojson& l) {
        return l.value("event", "") == "stream" && l["payload"]["kind"] == "busy";
    });
    auto asked = out.wait(*captured + 1, is_reply);
    ASSERT_TRUE(busy && asked);
    EXPECT_LT(*busy, *asked);  // the turn is reported running before the request is answered
    const std::string turn = out.at(*asked)["ok"]["turn"];
    auto ended = out.wait(*asked, [](const ojson& l) {
        return l.value("event", "") == "stream" && l["payload"]["kind"] == "entry" &&
               l["payload"]["entry"]["kind"] == "turn_end";
    });
    ASSERT_TRUE(ended);
    // Compared as text, so the order of the keys counts as well: `path` comes before `op`.
    EXPECT_EQ(common::dump_compact(out.at(*ended)["payload"]["entry"]["changes"]),
              R"([{"path":"deliverables/plan.md","op":"create"}])");
    ASSERT_TRUE(out.wait(*ended, [](const ojson& l) {
        return l.value("event", "") == "stream" && l["payload"] == ojson{{"kind", "busy"}, {"turn", nullptr}};
    }));
    EXPECT_TRUE(fs::exists(vault / "deliverables" / "plan.md"));

    const std::size_t before_undo = out.seen.size();
    send({{"cmd", "undo_turn"}, {"args", {{"turn", turn}}}});
    auto undone = out.wait(before_undo, is_reply);
    ASSERT_TRUE(undone);
    EXPECT_EQ(out.at(*undone)["ok"], ojson::array());
    // The turn created the file, so undoing the turn removes it rather than restoring older
    // content.
    EXPECT_FALSE(fs::exists(vault / "deliverables" / "plan.md"));

    // Names are matched with their case: `Ask` isn't `ask`, and the error doesn't stop the tool.
    send({{"cmd", "Ask"}, {"args", ojson::object()}});
    auto unknown = out.wait(*undone + 1, is_reply);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(out.at(*unknown)["err"], "command Ask not found");
    // Must come before the wait: the end of its input is what lets the tool finish and exit.
    child->close_stdin();
    EXPECT_TRUE(child->wait().success());
}

// Arguments nested far deeper than any command's are refused as the line is read; the tool
// answers the lines after it as usual.
TEST(CommandsScript, DeeplyNestedArgumentsAreRefusedAndTheToolGoesOn) {
    test_support::TempDir tmp;
    std::string deep;
    // As many closing brackets as opening ones, so the text is well-formed and only its depth can
    // be the reason for refusing it.
    for (int i = 0; i < 200000; ++i) deep += '[';
    for (int i = 0; i < 200000; ++i) deep += ']';
    std::string input;
    for (const char* cmd : {"capture", "set_harness", "export_slides"})
        input += std::string(R"({"cmd":")") + cmd + R"(","args":{"text":"x","topic":"t","agent":)" + deep +
                 R"(,"scene":)" + deep + "}}\n";
    // Nested too, but far below the limit of 128, and under a key the command doesn't use: it has
    // to be answered normally.
    input += R"({"cmd":"current_vault","args":{"deep":[[[[[[[[[[["fine"]]]]]]]]]]]}})"
             "\n";
    common::Command cmd;
    cmd.program = kLodexDev;
    cmd.args = {"cmd", "--data", (tmp.path() / "data").string()};
    cmd.env = {{"HOME", tmp.path().string()}, {"PATH", "/usr/bin:/bin"}};
    cmd.input = input;
    auto run = common::run(cmd, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    // A parser that ran out of stack would end the tool by a signal, so the message names it.
    ASSERT_TRUE(run->status.success()) << "signal " << run->status.signal << ": " << run->err;
    auto lines = json_lines(run->out);
    // One line out for each line in: three refusals, then the answer to current_vault, which is
    // null as no vault was opened.
    ASSERT_EQ(lines.size(), 4u) << run->out;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], (ojson{{"err", "the line nests deeper than 128 levels"}})) << i;
    EXPECT_EQ(lines[3], (ojson{{"ok", nullptr}}));
}
