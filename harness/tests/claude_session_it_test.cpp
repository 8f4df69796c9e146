// Sessions against the stand-in Claude Code program.
#include "harness/claude/session.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness/claude/launch.hpp"
#include "peers.hpp"
#include "updates.hpp"

using namespace harness;
using namespace harness::claude;
using namespace harness_test;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh folder that holds the agent script, its scenario, the working folder and
// the log. A test scripts the agent through start(), drives the session with prompt(), cancel()
// and close(), reads what comes out from the update stream, and learns what the agent received
// from the log.
struct Session : ::testing::Test {
    TempDir tmp;
    std::filesystem::path log = tmp.path() / "log.jsonl";

    // Writes the scenario and its wrapper script, then spawns a session on them. On failure it
    // records the failure and returns null instead of ending the test, since a helper that returns
    // a value cannot use ASSERT; each caller therefore checks the pointer first.
    std::unique_ptr<ClaudeSession> start(json scenario) {
        // A scenario passed as {} arrives as json null; assigning by key turns it into an object.
        scenario["log"] = log.string();
        auto bin = fake_claude(tmp.path() / "bin/claude", scenario);
        StartOptions o;
        o.cwd = tmp.path() / "vault";
        std::filesystem::create_directories(o.cwd);
        // The token is a distinctive text, so a test can look for it both in the configuration and
        // in the argument list.
        o.mcp_servers["vault"] = {
            {"type", "http"}, {"url", "http://127.0.0.1:1/mcp"}, {"headers", {{"Authorization", "Bearer tok-123"}}}};
        auto s = ClaudeSession::spawn(bin, o, clean_env(bin));
        EXPECT_TRUE(s.has_value()) << s.error().message();
        return s ? std::move(*s) : nullptr;
    }

    // What the session wrote to the agent, in order. The log is read afresh at each call, and
    // entries of other sorts, such as the start line or the end-of-input mark, are passed over.
    std::vector<json> stdin_lines() {
        std::vector<json> r;
        for (auto& l : read_log(log))
            if (l.contains("stdin")) r.push_back(l["stdin"]);
        return r;
    }

    // Ids of the control requests among those lines; user requests have another type and drop out.
    // The list shows which cancels reached the agent.
    std::vector<std::string> interrupt_ids() {
        std::vector<std::string> r;
        for (auto& l : stdin_lines())
            if (l.value("type", "") == "control_request") r.push_back(l["request_id"]);
        return r;
    }
};

}  // namespace

TEST_F(Session, TurnGivesUpdatesInOrder) {
    // Two chunks give two text_delta updates and one message with the joined text. The usage of
    // 1000 fresh and 11000 cached tokens must add up to 12000, and the window size comes from
    // modelUsage in the result.
    json turn = {{"steps",
                  {{{"text", "Hello there"}, {"chunks", {"Hello ", "there"}}},
                   {{"tool_use", {{"id", "t1"}, {"name", "Read"}, {"input", {{"file_path", "a.md"}}}}},
                    {"usage", {{"input_tokens", 1000}, {"cache_read_input_tokens", 11000}}}},
                   {{"tool_result", {{"id", "t1"}, {"content", "text of a"}}}}}},
                 {"result", {{"result", "all done"}, {"modelUsage", {{"m", {{"contextWindow", 200000}}}}}}}};
    auto s = start({{"turns", {turn}}});
    ASSERT_TRUE(s);
    auto rx = s->take_updates();
    ASSERT_TRUE(rx.has_value());
    // The stream has a single reader: a second take gets nothing.
    EXPECT_FALSE(s->take_updates().has_value());
    ASSERT_TRUE(s->prompt("summarise").has_value());

    auto got = until<TurnEnd>(*rx);
    EXPECT_EQ(kinds(got), (std::vector<std::string>{"started", "text_delta", "text_delta", "message", "tool_start",
                                                    "tool_end", "usage", "turn_end"}));
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(std::get<Started>(got[0]).mcp_servers, (std::vector<McpServer>{{"vault", "connected"}}));
    EXPECT_EQ(std::get<TextDelta>(got[1]).text, "Hello ");
    EXPECT_EQ(std::get<Message>(got[3]).text, "Hello there");
    EXPECT_EQ(std::get<ToolStart>(got[4]).input, json({{"file_path", "a.md"}}));
    EXPECT_EQ(std::get<ToolEnd>(got[5]).output, "text of a");
    EXPECT_EQ(std::get<Usage>(got[6]).used, 12000u);
    EXPECT_EQ(std::get<Usage>(got[6]).size, 200000u);
    const auto& end = std::get<TurnEnd>(got[7]);
    EXPECT_EQ(end.outcome, Outcome::Completed);
    EXPECT_EQ(end.message, "all done");

    // The request line, and a second turn whose usage is not carried over.
    ASSERT_TRUE(s->prompt("again").has_value());
    // No second "started", as the session announces itself once. The eight updates of the first
    // turn become seven.
    EXPECT_EQ(kinds(until<TurnEnd>(*rx)), (std::vector<std::string>{"text_delta", "text_delta", "message", "tool_start",
                                                                    "tool_end", "usage", "turn_end"}));
    auto in = stdin_lines();
    ASSERT_GE(in.size(), 1u);
    // Parsed values are compared, so the order of the keys in the written line does not matter.
    EXPECT_EQ(in[0], json::parse(R"({"message":{"content":"summarise","role":"user"},"type":"user"})"));

    // The agent got its configuration through a private file that holds the token.
    auto start_line = read_log(log).at(0);
    EXPECT_EQ(start_line["mcp_config"]["mcpServers"]["vault"]["headers"]["Authorization"], "Bearer tok-123");
    // The whole argument list is searched as one text, so the token may not turn up inside any
    // argument. Arguments can be read by other processes through the process list.
    EXPECT_EQ(start_line["argv"].dump().find("tok-123"), std::string::npos);
    EXPECT_EQ(start_line["cwd"], (tmp.path() / "vault").string());
    EXPECT_EQ(start_line["env"]["CLAUDE_CODE_DISABLE_AUTO_MEMORY"], "1");
    // The config path is taken by position, so adding, dropping or reordering launch arguments
    // before it moves the index.
    const std::filesystem::path config = start_line["argv"][14].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(config));
    s->close();
    // close() removes the folder around the file, not the file alone.
    EXPECT_FALSE(std::filesystem::exists(config.parent_path()));
}

TEST_F(Session, CancelInterruptsTheTurn) {
    json slow = {{"steps", {{{"text", "Working"}}, {{"wait_interrupts", 1}}}},
                 {"result", {{"subtype", "error_during_execution"}, {"is_error", true}}}};
    auto s = start({{"turns", {slow}}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    EXPECT_TRUE(s->cancel().has_value());  // before any prompt: nothing is written
    ASSERT_TRUE(s->prompt("go").has_value());
    // The message shows that the turn is under way, and wait_interrupts holds it open, so the next
    // cancel falls inside the turn.
    until<Message>(rx);
    ASSERT_TRUE(s->cancel().has_value());
    auto got = until<TurnEnd>(rx);
    EXPECT_EQ(std::get<TurnEnd>(got.back()).outcome, Outcome::Cancelled);
    EXPECT_TRUE(s->cancel().has_value());  // after the result: nothing is written
    s->close();
    // Three cancels, one request: idle cancels succeed without using up a number.
    EXPECT_EQ(interrupt_ids(), std::vector<std::string>{"interrupt-1"});
}

TEST_F(Session, InterruptNumbersRunAcrossTurns) {
    json two = {{"steps", {{{"text", "a"}}, {{"wait_interrupts", 2}}}},
                {"result", {{"subtype", "error_during_execution"}}}};
    json one = {{"steps", {{{"text", "b"}}, {{"wait_interrupts", 1}}}}, {"result", {{"subtype", "success"}}}};
    auto s = start({{"turns", {two, one}}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("first").has_value());
    until<Message>(rx);
    ASSERT_TRUE(s->cancel().has_value());
    ASSERT_TRUE(s->cancel().has_value());
    EXPECT_EQ(std::get<TurnEnd>(until<TurnEnd>(rx).back()).outcome, Outcome::Cancelled);
    ASSERT_TRUE(s->prompt("second").has_value());
    until<Message>(rx);
    ASSERT_TRUE(s->cancel().has_value());
    // Interrupted, yet the agent finished with "success": the turn counts as completed.
    EXPECT_EQ(std::get<TurnEnd>(until<TurnEnd>(rx).back()).outcome, Outcome::Completed);
    s->close();
    // Two cancels in the first turn and one in the second: the counter goes on at 3 rather than
    // starting over.
    EXPECT_EQ(interrupt_ids(), (std::vector<std::string>{"interrupt-1", "interrupt-2", "interrupt-3"}));
}

TEST_F(Session, OutcomesWithoutInterrupt) {
    struct Case {
        json result;
        Outcome outcome;
    };
    // Only "success" without is_error completes a turn. With no cancel behind it, every other
    // result here is a failure, a null subtype included.
    const Case cases[] = {
        {{{"subtype", "success"}}, Outcome::Completed},
        {{{"subtype", "success"}, {"is_error", true}}, Outcome::Failed},
        {{{"subtype", "error_max_turns"}}, Outcome::Failed},
        {{{"subtype", nullptr}}, Outcome::Failed},
    };
    json turns = json::array();
    // One scripted turn per row, in the same order as the prompts below; the empty steps leave the
    // result alone to decide.
    for (const auto& c : cases) turns.push_back({{"steps", json::array()}, {"result", c.result}});
    auto s = start({{"turns", turns}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    for (const auto& c : cases) {
        ASSERT_TRUE(s->prompt("x").has_value());
        EXPECT_EQ(std::get<TurnEnd>(until<TurnEnd>(rx).back()).outcome, c.outcome) << c.result.dump();
    }
}

TEST_F(Session, UsageBelongsToItsTurn) {
    // A usage update needs both a token count and a window size. Each turn supplies one half, 500
    // tokens in the first and a window of 200000 in the second, so neither may report usage.
    const json window = {{"modelUsage", {{"m", {{"contextWindow", 200000}}}}}};
    json counted = {{"steps", {{{"text", "a"}, {"usage", {{"input_tokens", 500}}}}}}, {"result", json::object()}};
    json uncounted = {{"steps", {{{"text", "b"}}}}, {"result", window}};
    auto s = start({{"turns", {counted, uncounted}}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("one").has_value());
    EXPECT_EQ(kinds(until<TurnEnd>(rx)), (std::vector<std::string>{"started", "text_delta", "message", "turn_end"}));
    // The count of the first turn must not pair with the window of the second.
    ASSERT_TRUE(s->prompt("two").has_value());
    EXPECT_EQ(kinds(until<TurnEnd>(rx)), (std::vector<std::string>{"text_delta", "message", "turn_end"}));
}

TEST_F(Session, ExitCarriesTheLastFortyStderrLines) {
    auto s = start({{"exit_after_turns", 1}, {"stderr_at_exit", 60}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("hi").has_value());
    auto got = until<Exited>(rx);
    EXPECT_TRUE(std::holds_alternative<TurnEnd>(got[got.size() - 2]));
    std::string want;
    // Of 60 lines the last 40 are 21 to 60. The newline goes in front of each line but the first,
    // so none trails.
    for (int i = 21; i <= 60; ++i) want += (i > 21 ? "\n" : "") + ("stderr line " + std::to_string(i));
    EXPECT_EQ(std::get<Exited>(got.back()).stderr_tail, want);
    EXPECT_FALSE(rx.recv_for(5s).has_value());  // the channel closes after Exited
}

TEST_F(Session, CloseKillsAnAgentThatIgnoresEndOfInput) {
    auto s = start({{"on_eof", "ignore"}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("hi").has_value());
    until<TurnEnd>(rx);
    s->close();
    // It saw the end of its input and kept running, so only the kill ended it.
    bool saw_eof = false;
    for (auto& l : read_log(log)) saw_eof |= l.contains("eof");
    EXPECT_TRUE(saw_eof);
    // Updates queued during close() can still be read afterwards.
    EXPECT_TRUE(std::holds_alternative<Exited>(until<Exited>(rx).back()));
    s->close();  // a second close finds the child gone
    EXPECT_EQ(s->prompt("again").error().message(), "the session has exited");
}

TEST_F(Session, PromptAfterCloseAndEofLine) {
    auto s = start({});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    s->close();
    auto err = s->prompt("late");
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().kind(), Error::Kind::Exited);
    EXPECT_EQ(err.error().message(), "the session has exited");
    EXPECT_TRUE(std::holds_alternative<Exited>(until<Exited>(rx).back()));
}

TEST_F(Session, StartFailureIsIo) {
    StartOptions o;
    o.cwd = tmp.path();
    // Spawned directly, as start() would write a program at the path it runs.
    auto s = ClaudeSession::spawn(tmp.path() / "no-such-program", o, {});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), Error::Kind::Io);
    EXPECT_EQ(s.error().message().rfind("io: ", 0), 0u);
}

TEST_F(Session, StartedOncePerSessionAndEachTurnItsOwnCost) {
    // The agent announces its session at every request and reports a running total.
    json a = {{"steps", {{{"text", "a"}}}}, {"cost", 0.25}};
    json b = {{"steps", {{{"text", "b"}}}}, {"cost", 0.5}};
    json c = {{"steps", {{{"text", "c"}}}}, {"cost", 0.01}};
    auto s = start({{"turns", {a, b, c, c}}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("one").has_value());
    auto first = until<TurnEnd>(rx);
    EXPECT_EQ(kinds(first), (std::vector<std::string>{"started", "text_delta", "message", "turn_end"}));
    EXPECT_EQ(std::get<TurnEnd>(first.back()).cost_usd, 0.25);
    ASSERT_TRUE(s->prompt("two").has_value());
    auto second = until<TurnEnd>(rx);
    EXPECT_EQ(kinds(second), (std::vector<std::string>{"text_delta", "message", "turn_end"}));
    EXPECT_EQ(std::get<TurnEnd>(second.back()).cost_usd, 0.5);
    // Totals of 0.76 and 0.77: the difference comes out as the 0.01 it is.
    for (const char* p : {"three", "four"}) {
        ASSERT_TRUE(s->prompt(p).has_value());
        // EXPECT_EQ is exact on doubles, and plain 0.76 - 0.75 is not exactly 0.01, so the session
        // has to round the difference.
        EXPECT_EQ(std::get<TurnEnd>(until<TurnEnd>(rx).back()).cost_usd, 0.01) << p;
    }
}

TEST_F(Session, StartFailureCarriesTheReason) {
    struct Case {
        json scenario;
        std::string message;
    };
    // The first row has both reported errors and standard error output, and the errors win.
    const Case cases[] = {
        {{{"start_failure", {{"errors", {"Sandbox required but unavailable: bubblewrap (bwrap) not installed"}}}},
          {"stderr_at_exit", 2}},
         "Sandbox required but unavailable: bubblewrap (bwrap) not installed"},
        // Nothing in the result: the last lines of standard error say why.
        {{{"start_failure", json::object()}, {"stderr_at_exit", 2}}, "stderr line 1\nstderr line 2"},
    };
    for (const auto& c : cases) {
        auto s = start(c.scenario);
        ASSERT_TRUE(s);
        auto rx = *s->take_updates();
        // The agent fails before it reads a request; the request that follows fails with it.
        (void)s->prompt("hi");
        auto got = until<Exited>(rx);
        ASSERT_EQ(kinds(got), (std::vector<std::string>{"turn_end", "exited"})) << c.message;
        const auto& end = std::get<TurnEnd>(got[0]);
        EXPECT_EQ(end.outcome, Outcome::Failed);
        EXPECT_EQ(end.message, c.message);
        s->close();
    }
}

TEST_F(Session, AResultWithNoRequestBehindItEndsNothing) {
    // Background work reporting a second result after the turn's own.
    json late = {{"type", "result"}, {"subtype", "success"}, {"result", "background done"}, {"total_cost_usd", 0.75}};
    json first = {{"steps", {{{"text", "a"}}}},
                  {"result", {{"result", "turn one"}}},
                  {"cost", 0.25},
                  {"after", {{{"sleep_ms", 100}}, {{"line", late}}}}};
    json second = {{"steps", {{{"text", "b"}}}}, {"result", {{"result", "turn two"}}}, {"cost", 1.0}};
    auto s = start({{"turns", {first, second}}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("one").has_value());
    EXPECT_EQ(std::get<TurnEnd>(until<TurnEnd>(rx).back()).message, "turn one");
    // The wait outlasts the 100 ms delay, so the late result has arrived before the second prompt.
    // Sent earlier, the prompt could have that result taken for its own.
    EXPECT_FALSE(rx.recv_for(1s).has_value());
    ASSERT_TRUE(s->prompt("two").has_value());
    auto got = until<TurnEnd>(rx);
    EXPECT_EQ(kinds(got), (std::vector<std::string>{"text_delta", "message", "turn_end"}));
    const auto& end = std::get<TurnEnd>(got.back());
    EXPECT_EQ(end.message, "turn two");
    // 1.25 in total by now, of which 0.5 came before this turn with the stray result.
    EXPECT_EQ(end.cost_usd, 0.5);
}
