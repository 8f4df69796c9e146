// Vibe sessions against the stand-in ACP agent.
#include "harness/vibe/session.hpp"

#include <gtest/gtest.h>

#include "peers.hpp"
#include "updates.hpp"

using namespace harness;
using namespace harness::vibe;
using namespace harness_test;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Goes to the agent in the MCP header and must come back as [redacted] in updates, errors and
// diagnostics. TheTokenAppearsInNoUpdate splits this text by hand over two chunks and searches for
// parts of it, so a new value has to be changed there too.
const char* kToken = "Bearer tok-5ecret-77";

// Runs a scripted agent as a real child process. The agent writes what it receives to the log
// file, and received() and answers() read that file back, so the tests can check both the updates
// coming out and the messages going in. Sessions are locals of the test body and so are gone
// before tmp is destroyed.
struct Vibe : ::testing::Test {
    TempDir tmp;
    std::filesystem::path log = tmp.path() / "log.jsonl";
    std::filesystem::path vault = tmp.path() / "vault";

    StartOptions options() {
        StartOptions o;
        o.cwd = vault;
        // The session's cwd names this directory, so it is made before any spawn.
        std::filesystem::create_directories(vault);
        o.mcp_servers["vault"] = {
            {"type", "http"}, {"url", "http://127.0.0.1:1/mcp"}, {"headers", {{"Authorization", kToken}}}};
        return o;
    }

    // Adds the log path to the scenario, which both readers below depend on. The Result is handed
    // back unopened so that StartFailures can look at the error.
    Result<std::unique_ptr<VibeSession>> spawn(json scenario, StartOptions o) {
        scenario["log"] = log.string();
        return VibeSession::spawn(fake_vibe(tmp.path() / "bin/vibe-acp", scenario), o);
    }

    std::unique_ptr<VibeSession> start(json scenario) {
        auto s = spawn(std::move(scenario), options());
        // The message after the check is evaluated only when the check fails, so error() is not
        // called on a good result. A failed start gives null, which is why callers assert the
        // pointer before using it.
        EXPECT_TRUE(s.has_value()) << s.error().message();
        return s ? std::move(*s) : nullptr;
    }

    // What the agent received, by method.
    std::vector<json> received(const std::string& method) {
        std::vector<json> r;
        // Log lines without an object under "in" are passed over, and so are messages that carry
        // no method.
        for (auto& l : read_log(log))
            if (l.contains("in") && l["in"].is_object() && l["in"].value("method", "") == method) r.push_back(l["in"]);
        return r;
    }
    std::vector<json> answers() {
        std::vector<json> r;
        // In JSON-RPC a message without a method is a reply, so these are the client's answers to
        // the agent's own requests, in the order they were logged.
        for (auto& l : read_log(log))
            if (l.contains("in") && l["in"].is_object() && !l["in"].contains("method")) r.push_back(l["in"]);
        return r;
    }
};

// Needs a list that ends in a TurnEnd, as until<TurnEnd> returns it. With any other last update
// std::get throws, and an empty list must not be passed.
TurnEnd turn_end(const std::vector<Update>& us) { return std::get<TurnEnd>(us.back()); }

}  // namespace

TEST_F(Vibe, StartedComesBeforeAnyPrompt) {
    auto s = start({});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    // The receiver can be taken once; a second call gets nothing, so two readers cannot split the
    // stream.
    EXPECT_FALSE(s->take_updates().has_value());
    auto first = rx.recv_for(20s);
    ASSERT_TRUE(first.has_value());
    const auto& started = std::get<Started>(*first);
    EXPECT_EQ(started.session_id, "sess_fake_1");
    EXPECT_EQ(started.model, "mistral-medium-latest");
    EXPECT_TRUE(started.tools.empty());
    EXPECT_EQ(started.mcp_servers, (std::vector<McpServer>{{"vault", "connected"}}));

    auto init = received("initialize").at(0);
    // Initialize is the first request of the session, so it takes id 1.
    EXPECT_EQ(init["id"], 1);
    EXPECT_EQ(
        init["params"],
        json::parse(
            R"({"clientCapabilities":{},"clientInfo":{"name":"tarnwick","version":"0.1.0"},"protocolVersion":1})"));
    auto created = received("session/new").at(0);
    EXPECT_EQ(created["params"]["cwd"], vault.string());
    // The header map from options() goes out as a list of name and value objects, and the server's
    // map key becomes its "name".
    EXPECT_EQ(created["params"]["mcpServers"],
              json::parse(R"([{"headers":[{"name":"Authorization","value":")" + std::string(kToken) +
                          R"("}],"name":"vault","type":"http","url":"http://127.0.0.1:1/mcp"}])"));
    // Options without a model send no request to change it, and Started then reports the model the
    // agent has by itself.
    EXPECT_TRUE(received("session/set_config_option").empty());
}

TEST_F(Vibe, ModelSelection) {
    auto o = options();
    o.model = "devstral-2";
    {
        // A refused model change does not fail the start. The request is sent, the agent says no,
        // and Started names the model really in use instead of the one asked for.
        auto s = spawn({{"refuse_set_config", true}}, o);
        ASSERT_TRUE(s.has_value()) << s.error().message();
        auto rx = *(*s)->take_updates();
        EXPECT_EQ(std::get<Started>(*rx.recv_for(20s)).model, "mistral-medium-latest");
        EXPECT_EQ(received("session/set_config_option").at(0)["params"],
                  json::parse(R"({"configId":"model","sessionId":"sess_fake_1","value":"devstral-2"})"));
    }
    // Both sessions log to the same path. The first ended with the block above, so the second
    // begins with a fresh log.
    std::filesystem::remove(log);
    auto s = spawn({}, o);
    ASSERT_TRUE(s.has_value());
    auto rx = *(*s)->take_updates();
    EXPECT_EQ(std::get<Started>(*rx.recv_for(20s)).model, "devstral-2");
}

TEST_F(Vibe, ChunksThenToolCall) {
    // Text chunks are passed on at once and also gathered into one Message, which is closed by the
    // tool call or the end of the turn. "Let me " and "look." thus give two deltas and then "Let
    // me look.". The thought and the in_progress update produce nothing, which leaves ten updates
    // from these eight steps, counting Started and TurnEnd.
    json turn = {
        {"steps",
         {{{"chunk", "Let me "}},
          {{"chunk", "look."}},
          {{"thought", "hmm"}},
          {{"tool_call",
            {{"toolCallId", "c1"}, {"title", "Reading topics/a.md"}, {"kind", "read"}, {"rawInput", json::object()}}}},
          {{"tool_update", {{"toolCallId", "c1"}, {"status", "in_progress"}}}},
          {{"tool_update", {{"toolCallId", "c1"}, {"status", "failed"}, {"rawOutput", "no such file"}}}},
          {{"usage", {{"used", 53000}, {"size", 200000}}}},
          {{"chunk", "Done."}}}}};
    auto s = start({{"turns", {turn}}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("read a").has_value());
    auto got = until<TurnEnd>(rx);
    EXPECT_EQ(kinds(got), (std::vector<std::string>{"started", "text_delta", "text_delta", "message", "tool_start",
                                                    "tool_end", "usage", "text_delta", "message", "turn_end"}));
    // The check on the kinds above lets the test go on after a mismatch; this one stops it before
    // the fixed indexes below could run past the end.
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(std::get<Message>(got[3]).text, "Let me look.");
    EXPECT_EQ(std::get<ToolStart>(got[4]).name, "read");
    // The raw input was an empty object, so the path was taken from the title "Reading
    // topics/a.md".
    EXPECT_EQ(std::get<ToolStart>(got[4]).input, json::parse(R"({"file_path":"topics/a.md"})"));
    EXPECT_TRUE(std::get<ToolEnd>(got[5]).failed);
    EXPECT_EQ(std::get<Message>(got[8]).text, "Done.");
    EXPECT_EQ(turn_end(got).outcome, Outcome::Completed);
    EXPECT_FALSE(turn_end(got).cost_usd.has_value());

    auto prompt = received("session/prompt").at(0);
    EXPECT_EQ(prompt["params"],
              json::parse(R"({"prompt":[{"text":"read a","type":"text"}],"sessionId":"sess_fake_1"})"));
}

TEST_F(Vibe, StopReasons) {
    struct Case {
        json turn;
        Outcome outcome;
        std::optional<std::string> message;
    };
    // Only end_turn completes and only cancelled cancels. Another reason such as max_tokens fails
    // the turn and becomes its message, a null reason fails it without a message, and an error
    // reply fails it with the error's text.
    const Case cases[] = {
        {{{"stop_reason", "end_turn"}}, Outcome::Completed, std::nullopt},
        {{{"stop_reason", "cancelled"}}, Outcome::Cancelled, std::nullopt},
        {{{"stop_reason", "max_tokens"}}, Outcome::Failed, "max_tokens"},
        {{{"stop_reason", ""}}, Outcome::Failed, ""},
        {{{"stop_reason", nullptr}}, Outcome::Failed, std::nullopt},
        {{{"error", "model overloaded"}}, Outcome::Failed, "model overloaded"},
    };
    // All cases run as turns of one session, so the prompts below must follow the order of the
    // table. This also shows that a failed turn leaves the session usable.
    json turns = json::array();
    for (const auto& c : cases) {
        json t = c.turn;
        t["steps"] = json::array();
        turns.push_back(t);
    }
    auto s = start({{"turns", turns}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    for (const auto& c : cases) {
        ASSERT_TRUE(s->prompt("x").has_value());
        // Reading up to TurnEnd uses up the whole turn, so the next case starts with its own
        // updates.
        auto end = turn_end(until<TurnEnd>(rx));
        EXPECT_EQ(end.outcome, c.outcome) << c.turn.dump();
        EXPECT_EQ(end.message, c.message) << c.turn.dump();
    }
}

TEST_F(Vibe, PermissionsAnsweredByPolicyAndDeniedListed) {
    // This request carries the full call, with no tool_call update before it. The one for c3 below
    // gives only an id and relies on the update sent earlier in the turn.
    json ask_shell = {{"permission",
                       {{"toolCall",
                         {{"toolCallId", "c2"},
                          {"title", "bash: curl x"},
                          {"kind", "execute"},
                          {"rawInput", {{"command", "curl x"}}}}}}}};
    json ask_pdf = {{"permission", {{"toolCall", {{"toolCallId", "c3"}}}}}};
    json first = {{"steps",
                   {{{"tool_call",
                      {{"toolCallId", "c1"},
                       {"title", "Editing notes/a.md"},
                       {"kind", "edit"},
                       {"rawInput", {{"file_path", "notes/a.md"}}}}}},
                    // The request names only the call's id: the earlier update supplies the rest.
                    {{"permission", {{"toolCall", {{"toolCallId", "c1"}}}}}},
                    ask_shell,
                    {{"tool_call",
                      {{"toolCallId", "c3"},
                       {"title", "Reading x.pdf"},
                       {"kind", "read"},
                       {"rawInput", {{"file_path", "x.pdf"}}}}}},
                    ask_pdf}}};
    json second = {{"steps", {{{"chunk", "ok"}}}}};
    auto s = start({{"turns", {first, second}}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("x").has_value());
    // Denied calls are listed by title in the order they were asked. The allowed edit c1 is
    // absent.
    EXPECT_EQ(turn_end(until<TurnEnd>(rx)).denied, (std::vector<std::string>{"bash: curl x", "Reading x.pdf"}));
    ASSERT_TRUE(s->prompt("y").has_value());
    // The list belongs to one turn: the two refusals of the first must not show up again in the
    // second.
    EXPECT_TRUE(turn_end(until<TurnEnd>(rx)).denied.empty());

    std::vector<json> outcomes;
    // Keeps only the replies that hold an outcome. Their order is that of the requests, so index 0
    // is the edit, 1 the shell command and 2 the PDF.
    for (auto& a : answers())
        if (a.contains("result") && a["result"].contains("outcome")) outcomes.push_back(a["result"]["outcome"]);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0], json::parse(R"({"optionId":"allow_once","outcome":"selected"})"));
    EXPECT_EQ(outcomes[1], json::parse(R"({"optionId":"reject_once","outcome":"selected"})"));
    EXPECT_EQ(outcomes[2], json::parse(R"({"optionId":"reject_once","outcome":"selected"})"));
}

// A request the client does not serve still gets a reply, an empty object, so the agent is not
// left waiting and no file content is sent.
TEST_F(Vibe, OtherRequestsGetAnEmptyAnswer) {
    json turn = {{"steps", {{{"request", {{"method", "fs/read_text_file"}, {"params", {{"path", "/etc/passwd"}}}}}}}}};
    auto s = start({{"turns", {turn}}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("x").has_value());
    // The turn has to end before the log is read, or the answer might not be in it yet.
    until<TurnEnd>(rx);
    bool empty_answer = false;
    // The agent's request is matched by its id, 100. A reply without an id counts as 0 and cannot
    // match.
    for (auto& a : answers()) empty_answer |= a.value("id", 0) == 100 && a["result"] == json::object();
    EXPECT_TRUE(empty_answer);
}

TEST_F(Vibe, CancelAsksToStopThePendingPrompt) {
    // The agent sends one chunk and then holds the turn open until it is told to cancel, so the
    // turn cannot finish before the cancel arrives.
    json slow = {{"steps", {{{"chunk", "working"}}, {{"wait_cancel", true}}}}};
    auto s = start({{"turns", {slow}}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->cancel().has_value());  // no prompt yet: nothing is sent
    ASSERT_TRUE(s->prompt("go").has_value());
    // The first delta proves that the prompt is running, so the next cancel has something to stop.
    until<TextDelta>(rx);
    ASSERT_TRUE(s->cancel().has_value());
    auto got = until<TurnEnd>(rx);
    EXPECT_EQ(turn_end(got).outcome, Outcome::Cancelled);
    // Text received before the cancel is not lost: it is closed into a Message just before the
    // TurnEnd.
    EXPECT_EQ(std::get<Message>(got[got.size() - 2]).text, "working");
    auto cancels = received("$/cancel_request");
    // One message for two cancel() calls, which confirms that the call made before the prompt sent
    // nothing.
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["params"], json({{"requestId", received("session/prompt").at(0)["id"]}}));
    // It goes out as a notification, which in JSON-RPC has no id and gets no reply.
    EXPECT_FALSE(cancels[0].contains("id"));
}

TEST_F(Vibe, TheTokenAppearsInNoUpdate) {
    // The agent puts the header value in place of {token}, so it turns up in text, ids, titles,
    // inputs, outputs, a permission request and an error. The second and third chunks split it by
    // hand, so neither holds the whole value and redacting each chunk alone would miss it.
    json turn = {
        {"steps",
         {{{"chunk", "Your header is {token}, "}},
          {{"chunk", "again: Bearer tok-5e"}},
          {{"chunk", "cret-77!"}},
          {{"tool_call",
            {{"toolCallId", "{token}"},
             {"title", "Reading {token}.md"},
             {"kind", "read"},
             {"rawInput", {{"note", "{token}"}}}}}},
          {{"tool_update", {{"toolCallId", "{token}"}, {"status", "completed"}, {"rawOutput", {{"echo", "{token}"}}}}}},
          {{"permission",
            {{"toolCall", {{"toolCallId", "p1"}, {"title", "bash: echo {token}"}, {"kind", "execute"}}}}}}}},
        {"error", "upstream said {token}"}};
    ::setenv("TARNWICK_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    // Debug output and the stderr capture are switched on before the spawn, so the diagnostics of
    // the whole session are caught.
    auto s = start({{"turns", {turn}}, {"exit_after_turns", 1}, {"stderr_at_exit", 3}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("x").has_value());
    // Reads past the end of the turn to the agent's exit, so the Exited update with its stderr
    // tail is searched too.
    auto got = until<Exited>(rx);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ::unsetenv("TARNWICK_DEBUG");
    // Makes sure the denied request was really logged; otherwise the next check would pass on
    // empty text.
    EXPECT_NE(diagnostics.find("acp: denied request params: "), std::string::npos) << diagnostics;
    EXPECT_EQ(diagnostics.find("tok-5ecret"), std::string::npos) << diagnostics;
    std::string all;
    std::string deltas;
    // The JSON of each update is searched whole, while the deltas are joined to show what a reader
    // of the stream sees.
    for (const auto& u : got) {
        all += common::dump_compact(to_json(u)) + "\n";
        if (auto* d = std::get_if<TextDelta>(&u)) deltas += d->text;
    }
    EXPECT_EQ(all.find("tok-5ecret"), std::string::npos) << all;
    // A closing quote straight after the first half would mean that a delta ended in the middle of
    // the value.
    EXPECT_EQ(all.find("tok-5e\""), std::string::npos) << all;  // no piece of it either
    EXPECT_EQ(deltas, "Your header is [redacted], again: [redacted]!");
    // The last update is Exited here, so turn_end() does not fit and the TurnEnd has to be
    // searched for.
    auto end = std::find_if(got.begin(), got.end(), [](const Update& u) { return std::holds_alternative<TurnEnd>(u); });
    ASSERT_NE(end, got.end());
    EXPECT_EQ(std::get<TurnEnd>(*end).message, "upstream said [redacted]");
    EXPECT_EQ(std::get<TurnEnd>(*end).denied, std::vector<std::string>{"bash: echo [redacted]"});
}

TEST_F(Vibe, StartFailures) {
    struct Case {
        json scenario;
        std::string error;
    };
    // An agent that exits early is reported with the step it failed in, followed by its stderr if
    // there was any. An error reply to session/new gives its own text, with the header value
    // already redacted, since this message reaches the caller without passing through the update
    // stream.
    const Case cases[] = {
        {{{"on_initialize", "exit"}}, "initialize: agent exited (code None)"},
        {{{"on_initialize", "exit"}, {"stderr_at_exit", 2}},
         "initialize: agent exited (code None): stderr line 1\nstderr line 2"},
        {{{"on_new", "no_session_id"}}, "session/new gave no sessionId"},
        {{{"on_new", "error"}}, "could not reach MCP server with header [redacted]"},
    };
    for (const auto& c : cases) {
        auto s = spawn(c.scenario, options());
        ASSERT_FALSE(s.has_value()) << c.scenario.dump();
        EXPECT_EQ(s.error().kind(), Error::Kind::Message);
        EXPECT_EQ(s.error().message(), c.error) << c.scenario.dump();
    }
    // A program that cannot be started is an Io error, unlike the failures above, where the agent
    // ran but the exchange went wrong.
    auto missing = VibeSession::spawn(tmp.path() / "no-such-agent", options());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
}

TEST_F(Vibe, AgentExitEndsTheStream) {
    auto s = start({{"exit_after_turns", 1}, {"stderr_at_exit", 50}});
    ASSERT_TRUE(s);
    auto rx = *s->take_updates();
    ASSERT_TRUE(s->prompt("x").has_value());
    auto got = until<Exited>(rx);
    EXPECT_TRUE(std::holds_alternative<TurnEnd>(got[got.size() - 2]));
    const auto& tail = std::get<Exited>(got.back()).stderr_tail;
    EXPECT_EQ(tail.substr(0, tail.find('\n')), "stderr line 11");
    // Exited is the final update; nothing follows it.
    EXPECT_FALSE(rx.recv_for(5s).has_value());
    s->close();
    // Closing a session whose agent has already gone is allowed, and a later prompt returns an
    // error.
    EXPECT_EQ(s->prompt("late").error().message(), "the session has exited");
}
