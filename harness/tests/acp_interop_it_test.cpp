// Our ACP client and Vibe session against an agent written with the protocol's own SDK
// (tests/peers/acp-sdk-agent, installed by scripts/setup), run with the machine's Node.js.
#include <gtest/gtest.h>

#include "harness/acp.hpp"
#include "harness/vibe/session.hpp"
#include "peers.hpp"

using namespace harness;
using namespace harness_test;
using common::json;
using namespace std::chrono_literals;

namespace {

const fs::path kAgentDir = fs::path(LODEX_SOURCE_DIR) / "tests/peers/acp-sdk-agent";

// Each test gets its own temporary folder and launcher. The order of the members matters: script
// is built from tmp.path(), and members are initialised in the order they are declared.
struct Interop : ::testing::Test {
    TempDir tmp;
    fs::path script = tmp.path() / "bin/sdk-agent";
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so a machine without the SDK
        // reports these tests as skipped and not as failed.
        if (!fs::exists("/usr/bin/node") ||
            !fs::exists(kAgentDir / "node_modules/@agentclientprotocol/sdk/package.json"))
            GTEST_SKIP() << "Node.js or the SDK is missing: run scripts/setup";
        // The script names node by its full path and replaces the shell through exec, so the
        // process that was spawned becomes the agent itself and its input and output need no
        // relay. The owner bits are there because the file is executed directly.
        write_text(script, "#!/bin/sh\nexec /usr/bin/node '" + (kAgentDir / "agent.mjs").string() + "'\n",
                   fs::perms::owner_all);
    }
};

}  // namespace

TEST_F(Interop, AcpClientTalksToTheSdkAgent) {
    auto acp = Acp::spawn(script, {}, {{"PATH", "/usr/bin:/bin"}}, tmp.path());
    ASSERT_TRUE(acp.has_value()) << acp.error().message();
    auto& conn = **acp;
    auto init = conn.call_with_timeout("initialize",
                                       json{{"clientCapabilities", json::object()},
                                            {"clientInfo", {{"name", "tarnwick"}, {"version", "0.1.0"}}},
                                            {"protocolVersion", 1}},
                                       30s);
    ASSERT_TRUE(init.has_value()) << init.error().message();
    EXPECT_EQ((*init)["protocolVersion"], 1);
    auto created =
        conn.call_with_timeout("session/new", json{{"cwd", tmp.path().string()}, {"mcpServers", json::array()}}, 30s);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_EQ((*created)["sessionId"], "interop-0");
    // A malformed request comes back as an error response carrying the agent's message.
    auto bad = conn.call_with_timeout("session/prompt", json{{"sessionId", 5}}, 30s);
    ASSERT_FALSE(bad.has_value());
    EXPECT_FALSE(bad.error().message().empty());
    conn.close();
}

TEST_F(Interop, VibeSessionPromptsAndCancels) {
    StartOptions o;
    o.cwd = tmp.path();
    o.mcp_servers["vault"] = {
        {"type", "http"}, {"url", "http://127.0.0.1:1/mcp"}, {"headers", {{"Authorization", "Bearer t"}}}};
    auto s = vibe::VibeSession::spawn(script, o);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    auto rx = *(*s)->take_updates();
    // On a timeout this records a failure and hands back an Exited in place of an empty optional.
    // A caller expecting another type then gets an exception from std::get, which ends the test.
    // The final check for Exited would accept that substitute, so there the failure recorded here
    // is what counts.
    auto next = [&]() -> Update {
        auto u = rx.recv_for(30s);
        EXPECT_TRUE(u.has_value());
        return u ? *u : Update{Exited{}};
    };
    EXPECT_EQ(std::get<Started>(next()).session_id, "interop-1");

    // Updates are read strictly one by one: the piece of text, the whole message, the end of the
    // turn. An extra or missing update shifts the reads after it and shows up as a wrong type.
    ASSERT_TRUE((*s)->prompt("hello").has_value());
    EXPECT_EQ(std::get<TextDelta>(next()).text, "echo: hello");
    EXPECT_EQ(std::get<Message>(next()).text, "echo: hello");
    EXPECT_EQ(std::get<TurnEnd>(next()).outcome, Outcome::Completed);

    ASSERT_TRUE((*s)->prompt("please wait").has_value());
    EXPECT_EQ(std::get<TextDelta>(next()).text, "echo: please wait");
    // The cancel goes out only after the first text has been read, so the turn has visibly begun.
    // The text received so far is still expected as a whole Message before the Cancelled end.
    ASSERT_TRUE((*s)->cancel().has_value());
    EXPECT_EQ(std::get<Message>(next()).text, "echo: please wait");
    EXPECT_EQ(std::get<TurnEnd>(next()).outcome, Outcome::Cancelled);

    (*s)->close();
    EXPECT_TRUE(std::holds_alternative<Exited>(next()));
}
