// The application killed mid-turn (SIGKILL of the headless core, with the Claude Code stand-in
// as its agent): the agent ends with it, and the next session of the vault ends the request as
// failed, records the agent's changes as the turn's, and undoes them on request, leaving the
// note the user captured during the turn.
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_core/conversation.hpp"
#include "dev_process.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using common::ojson;
using namespace std::chrono_literals;

namespace {

// The agents (the stand-in's processes) whose parent is `parent`.
std::vector<int> agents_of(int parent) {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        // Entries such as "self" or "meminfo" are not processes; keeping only digits also means
        // std::stoi below gets a number.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // The command name stands in parentheses and may itself hold spaces or parentheses, so
        // parsing starts after the last one: "42 (my (odd) app) S 17" gives state S and parent 17.
        // A process that ended since the listing reads as empty text and is skipped.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
        std::error_code ec;
        // With the error code, a link that can't be read (process gone, or another user's) gives
        // an empty path that matches nothing, instead of throwing and ending the walk.
        if (fs::read_symlink(e.path() / "exe", ec) == kFakeClaude) out.push_back(std::stoi(name));
    }
    return out;
}

// Running or stopped, not ended: gone, or a zombie nobody has reaped yet.
bool alive(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    // The state letter is two characters past the parenthesis, after a space. A killed agent can
    // stay a zombie until its new parent reaps it, so Z has to count as ended or the wait in the
    // test could run out.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

TEST(InterruptedTurn, AKilledCoreTakesItsAgentAlongAndItsTurnCanBeUndone) {
    test_support::TempDir tmp;
    const fs::path vault = tmp.path() / "vault", data = tmp.path() / "data";
    fs::create_directories(vault);
    // The agent writes its file, then works on for a minute.
    ojson scenario = {{"turns",
                       {{{"steps",
                          {{{"write_file",
                             {{"id", "toolu_1"},
                              {"path", "deliverables/draft.md"},
                              {"content", "---\ntitle: Draft\n---\n# Draft\n"}}}},
                           {{"text", "Still working."}},
                           {{"sleep_ms", 60000}}}}}}}};
    const fs::path claude = fake_claude_script(tmp.path(), scenario);
    const common::EnvList env = {{"TARNWICK_CLAUDE_BIN", claude.string()},
                                 {"TARNWICK_VIBE_BIN", (tmp.path() / "no-vibe").string()},
                                 {"HOME", tmp.path().string()},
                                 {"PATH", "/usr/bin:/bin"}};
    // Waits for the `nth` output line that answers `op`. Without one it records a failure and
    // gives an empty object, so the caller's contains("ok") fails normally instead of reading an
    // empty optional.
    auto reply = [](DevProcess& p, const std::string& op, std::size_t nth = 1) {
        auto line = p.wait_for([&](const ojson& l) { return l.value("reply", "") == op; }, nth);
        EXPECT_TRUE(line) << op << ": " << p.output();
        return line.value_or(ojson::object());
    };

    int agent = -1;
    {
        // The block ends this process object before the second core starts on the same data
        // folder; `agent` is declared outside because it is checked afterwards.
        DevProcess core({"core", "--data", data.string()}, env);
        core.send({{"op", "open"}, {"args", {{"path", vault.string()}}}});
        ASSERT_TRUE(reply(core, "open").contains("ok"));
        core.send({{"op", "ask"}, {"args", {{"text", "Draft it"}}}});
        ASSERT_TRUE(reply(core, "ask").contains("ok")) << core.output();
        // The scripted text comes after the write step, so a streamed delta means the draft is
        // already on disk and the agent is entering its minute of sleep.
        ASSERT_TRUE(core.wait_for([](const ojson& l) {
            return l.value("event", "") == "stream" && l["payload"].value("kind", "") == "delta";
        })) << core.output();
        ASSERT_TRUE(fs::exists(vault / "deliverables" / "draft.md"));
        // The user captures a note while the agent works: the application's own write.
        core.send({{"op", "capture"}, {"args", {{"text", "Call the printer"}, {"topic", "errands"}}}});
        ASSERT_TRUE(reply(core, "capture").contains("ok")) << core.output();
        ASSERT_TRUE(fs::exists(vault / "topics" / "errands.md"));

        auto agents = agents_of(core.pid());
        ASSERT_EQ(agents.size(), 1u) << core.output();
        agent = agents[0];
        ASSERT_TRUE(alive(agent));
        // SIGKILL can't be caught, so the core gets no chance to stop the agent or close the turn
        // itself. The wait then makes sure it is gone before the test goes on.
        ASSERT_EQ(::kill(core.pid(), SIGKILL), 0);
        core.child()->wait();
    }
    // 100 rounds of 50 ms give the agent about 5 seconds, far less than its 60-second sleep, so it
    // can't pass by simply reaching the end of its script.
    for (int i = 0; i < 100 && alive(agent); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(alive(agent)) << "the agent kept running after the application was killed";

    DevProcess next({"core", "--data", data.string()}, env);
    next.send({{"op", "open"}, {"args", {{"path", vault.string()}}}});
    ASSERT_TRUE(reply(next, "open").contains("ok")) << next.output();
    next.send({{"op", "stream"}});
    const auto page = reply(next, "stream");
    ASSERT_TRUE(page.contains("value") && page["value"].contains("entries")) << next.output();
    const auto& entries = page["value"]["entries"];
    // Only one request was made, so keeping the last entry of each kind is enough; both must exist
    // before they are dereferenced below.
    std::optional<ojson> request, end;
    for (const auto& e : entries) {
        if (e["kind"] == "request") request = e;
        if (e["kind"] == "turn_end") end = e;
    }
    ASSERT_TRUE(request && end) << entries.dump();
    EXPECT_EQ((*end)["turn"], (*request)["turn"]);
    EXPECT_EQ((*end)["outcome"], "failed");
    EXPECT_EQ((*end)["message"], app_core::conversation::kClosedMidRequest);
    // topics/errands.md was also created during the turn, but by the capture command, so it must
    // not appear among the agent's changes; otherwise the undo below would cover the user's note
    // too.
    EXPECT_EQ((*end)["changes"], ojson::parse(R"([{"path":"deliverables/draft.md","op":"create"}])"));
    EXPECT_FALSE(fs::exists(vault / ".vault" / "turn.json"));

    next.send({{"op", "undo"}, {"args", {{"turn", (*request)["turn"]}}}});
    const auto undone = reply(next, "undo");
    // The fallback is null, which differs from an empty array, so a reply without a value fails
    // here as well.
    EXPECT_EQ(undone.value("value", ojson()), ojson::array()) << next.output();
    EXPECT_FALSE(fs::exists(vault / "deliverables" / "draft.md"));
    std::ifstream notebook(vault / "topics" / "errands.md");
    std::string text((std::istreambuf_iterator<char>(notebook)), {});
    EXPECT_NE(text.find("Call the printer"), std::string::npos) << text;
    EXPECT_EQ(next.finish().code, 0) << next.output();
}

}  // namespace
