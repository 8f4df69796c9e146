/*
 * Tests the conversion steps of a session directly on JSON and strings, with no agent running.
 * Tool titles become canonical names and inputs, which reappear in the ToolStart that parse_update
 * builds from a raw session update. The secrets collected from the server settings feed the
 * redaction functions, and release_point decides how much streamed text may go out before
 * redaction. The tests share no state and can run in any order.
 */
#include "harness/vibe/session.hpp"

#include <gtest/gtest.h>

using namespace harness;
using namespace harness::vibe;
using common::json;

TEST(VibeTools, CanonicalNames) {
    struct Case {
        const char* title;
        const char* raw_in;
        const char* name;
        const char* raw_out;
    };
    // A file_path in the raw input wins over the title, but a missing or empty one is filled from
    // the title or from "path". "Starting explorer" does replace the agent given in the input. Raw
    // input that is neither null nor an object is left as it is. Only "mcp_vault." with its dot is
    // rewritten, so "mcp_vault" alone keeps its name.
    const Case cases[] = {
        {"Reading topics/a.md", "null", "read", R"({"file_path":"topics/a.md"})"},
        {"reading  topics/a.md ", R"({"file_path":"x.md"})", "read", R"({"file_path":"x.md"})"},
        {"Writing b.md", R"({"file_path":""})", "write", R"({"file_path":"b.md"})"},
        {"Editing c.md", "{}", "edit", R"({"file_path":"c.md"})"},
        {"bash: ls -la", R"({"command":"ls -la"})", "bash", R"({"command":"ls -la"})"},
        {"Grepping TODO", R"({"path":"notes"})", "grep", R"({"file_path":"notes","path":"notes"})"},
        {"Starting explorer", R"({"agent":"x"})", "agent", R"({"agent":"explorer"})"},
        {"mcp_vault.query_table", "null", "mcp__vault__query_table", "null"},
        {"mcp_vault", "null", "mcp_vault", "null"},
        {"web_fetch", R"({"path":"p"})", "web_fetch", R"({"file_path":"p","path":"p"})"},
        {"", "null", "", "null"},
        {"Reading a.md", R"("a string")", "read", R"("a string")"},
        {"bash:", "null", "bash", "null"},
    };
    for (const auto& c : cases) {
        // canonical_tool returns the name and changes raw in place, so both are compared.
        json raw = json::parse(c.raw_in);
        EXPECT_EQ(canonical_tool(c.title, raw), c.name) << c.title;
        EXPECT_EQ(raw, json::parse(c.raw_out)) << c.title;
    }
}

TEST(VibeUpdates, MapsSessionUpdates) {
    auto upd = [](const char* u) { return parse_update(json{{"sessionId", "s"}, {"update", json::parse(u)}}); };
    auto d = upd(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hi"}})");
    EXPECT_EQ(std::get<TextDelta>(*d).text, "Hi");
    // Images and thoughts yield no update at all, which callers must allow for.
    EXPECT_FALSE(upd(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image"}})"));
    EXPECT_FALSE(upd(R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hm"}})"));

    // Vibe's raw input arrives as JSON text.
    auto t = upd(
        R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":"Reading notes/a.md","kind":"read","rawInput":"{}"})");
    // The text "{}" is parsed into an object first, and then file_path is added from the title.
    const auto& start = std::get<ToolStart>(*t);
    EXPECT_EQ(start.id, "c1");
    EXPECT_EQ(start.name, "read");
    EXPECT_EQ(start.input, json::parse(R"({"file_path":"notes/a.md"})"));

    // Only a finished call ends a tool; progress states are dropped.
    EXPECT_FALSE(upd(R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"in_progress"})"));
    EXPECT_FALSE(upd(R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"pending"})"));
    auto f =
        upd(R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"failed","content":"no such file"})");
    EXPECT_TRUE(std::get<ToolEnd>(*f).failed);
    EXPECT_EQ(std::get<ToolEnd>(*f).output, "no such file");
    // An update without a status but with output still counts as a successful end. The 1000
    // characters are cut to 300.
    json long_out = {
        {"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"rawOutput", std::string(1000, 'x')}};
    auto l = parse_update(json{{"update", long_out}});
    EXPECT_EQ(std::get<ToolEnd>(*l).output, std::string(300, 'x'));
    EXPECT_FALSE(std::get<ToolEnd>(*l).failed);
    auto o =
        upd(R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed","rawOutput":{"rows":2}})");
    // Output that is not a string is written as compact JSON.
    EXPECT_EQ(std::get<ToolEnd>(*o).output, R"({"rows":2})");

    auto u = upd(R"({"sessionUpdate":"usage_update","used":53000,"size":-1})");
    EXPECT_EQ(std::get<Usage>(*u).used, 53000u);
    // The negative size becomes 0 instead of wrapping round to a huge unsigned number.
    EXPECT_EQ(std::get<Usage>(*u).size, 0u);
    EXPECT_FALSE(upd(R"({"sessionUpdate":"plan","entries":[]})"));
}

// A null counts as missing, so the title is filled in, while the kind stays "edit" although the
// other side says "read". This is how a permission request that gives only an id gets the rest of
// its call.
TEST(VibeTools, MergeFillsOnlyMissingMembers) {
    json call = json::parse(R"({"toolCallId":"c1","title":null,"kind":"edit"})");
    merge_tool_call(
        call, json::parse(R"({"toolCallId":"c1","title":"Editing a.md","kind":"read","rawInput":{"path":"a.md"}})"));
    EXPECT_EQ(call,
              json::parse(R"({"toolCallId":"c1","title":"Editing a.md","kind":"edit","rawInput":{"path":"a.md"}})"));
}

TEST(VibeSecrets, CollectedAndRedacted) {
    std::map<std::string, json> servers;
    servers["vault"] = {
        {"type", "http"}, {"url", "u"}, {"headers", {{"Authorization", "Bearer tok"}, {"X-Empty", ""}}}};
    servers["a-tool"] = {{"command", "x"},
                         {"env", json::array({{{"name", "KEY"}, {"value", "k1"}}, {{"name", "N"}, {"value", 5}}})}};
    servers["odd"] = "not an object";
    const auto s = secrets(servers);
    // The order follows the map's keys, so "a-tool" comes before "vault". The number 5, the
    // X-Empty header and the server that is not an object add nothing.
    EXPECT_EQ(s, (std::vector<std::string>{"k1", "Bearer tok"}));
    EXPECT_EQ(redact("auth Bearer tok, Bearer tok and k1k1", s),
              "auth [redacted], [redacted] and [redacted][redacted]");
    // Object keys are redacted as well as values, and numbers pass through unchanged.
    EXPECT_EQ(redact_json(json::parse(R"({"k1":["Bearer tok",1]})"), s),
              json::parse(R"({"[redacted]":["[redacted]",1]})"));

    // The map becomes a list sorted by key, with the key added as "name". The entry that is not an
    // object is kept with its name alone.
    const json param = mcp_servers_param(servers);
    EXPECT_EQ(
        param,
        json::parse(R"([{"command":"x","env":[{"name":"KEY","value":"k1"},{"name":"N","value":5}],"name":"a-tool"},)"
                    R"({"name":"odd"},)"
                    R"({"headers":[{"name":"Authorization","value":"Bearer tok"},{"name":"X-Empty","value":""}],)"
                    R"("name":"vault","type":"http","url":"u"}])"));
}

// release_point returns how many leading bytes may be sent now; the rest waits because it could be
// the start of a secret. In "x Bearer tok Bea" the whole secret ends at 12, the space makes 13,
// and "Bea" is held back.
TEST(VibeSecrets, StreamedTextNeverCarriesAPieceOfASecret) {
    const std::vector<std::string> secrets = {"Bearer tok", "abab"};
    struct Case {
        const char* text;
        std::size_t release;
    };
    const Case cases[] = {
        {"hello", 5},
        {"hello B", 6},  // "B" may start the token
        {"hello Bearer to", 6},
        {"x Bearer tok", 12},  // a whole token goes out (and is redacted)
        {"x Bearer tok Bea", 13},
        {"zzaba", 2},   // "aba" may still become "abab"
        {"zzabab", 2},  // its end "ab" may start another "abab": the whole one waits
        {"zzababzz", 8},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(release_point(c.text, secrets), c.release) << c.text;
    // With no secrets nothing is held back, so all 10 characters go out.
    EXPECT_EQ(release_point("anything B", {}), 10u);
}
