/*
 * Checks how one line of JSON output from a Claude run becomes a list of parsed items. parse_line
 * returns an empty list for a line with nothing to report; otherwise an item is an Update, which
 * is a variant of its own, a ContextUsed or a TurnResult, and the helpers unwrap these layers.
 * Several tests parse kAssistant back into JSON, change a field and dump it again, so their
 * expected counts rest on its content blocks and usage numbers. Fields of the wrong type give
 * defaults or are skipped and do not raise an error.
 */
#include "harness/claude/parse.hpp"

#include <gtest/gtest.h>

using namespace harness;
using namespace harness::claude;
using common::json;

namespace {

// Gives three items: the text, the tool call and a context count of 10 + 200 + 5 = 215; the
// thinking block gives none.
const char* kAssistant =
    R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"},{"type":"thinking","thinking":"hm"},)"
    R"({"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"CLAUDE.md"}}],)"
    R"("usage":{"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":5}}})";

// A wrong index or kind throws and so fails the test. The reference points into items and must not
// be used after that vector is reassigned.
template <class T>
const T& update_at(const std::vector<Parsed>& items, std::size_t i) {
    return std::get<T>(std::get<Update>(items.at(i)));
}

TurnResult result_of(const std::string& line) {
    auto items = parse_line(line);
    EXPECT_EQ(items.size(), 1u) << line;
    return std::get<TurnResult>(items.at(0));
}

}  // namespace

TEST(ClaudeParse, LinesThatGiveNothing) {
    // These fail at different depths: not JSON, not an object, a type that is no string, an
    // unhandled type or subtype, and handled types whose content holds nothing of use.
    for (
        const char* line :
        {"", "plain text", "[1,2]", R"({"type":7})", R"({"type":"rate_limit_event"})",
         R"({"type":"system","subtype":"compact_boundary"})",
         R"({"type":"user","message":{"role":"user","content":"just text"}})",
         R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})"})
        EXPECT_TRUE(parse_line(line).empty()) << line;
}

TEST(ClaudeParse, AssistantLine) {
    auto items = parse_line(kAssistant);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(update_at<Message>(items, 0).text, "Hi");
    const auto& tool = update_at<ToolStart>(items, 1);
    EXPECT_EQ(tool.id, "t1");
    EXPECT_EQ(tool.name, "Read");
    EXPECT_EQ(tool.input, json::parse(R"({"file_path":"CLAUDE.md"})"));
    EXPECT_EQ(std::get<ContextUsed>(items[2]).tokens, 215u);

    auto no_input = json::parse(kAssistant);
    // The cache counts remain, yet no partial sum of 205 is reported: without input_tokens there
    // is no count.
    no_input["message"]["usage"].erase("input_tokens");
    items = parse_line(no_input.dump());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(std::holds_alternative<ContextUsed>(items[1]));
}

TEST(ClaudeParse, SubagentLinesGiveOnlyToolCalls) {
    auto line = json::parse(kAssistant);
    line["parent_tool_use_id"] = "t0";
    auto items = parse_line(line.dump());
    // Of the three items only the tool call is left, now as a SubagentTool; a sub-agent's text and
    // token count are left out.
    ASSERT_EQ(items.size(), 1u);
    const auto& s = update_at<SubagentTool>(items, 0);
    EXPECT_EQ(s.id, "t1");
    EXPECT_EQ(s.name, "Read");
    EXPECT_EQ(s.input, json::parse(R"({"file_path":"CLAUDE.md"})"));
    EXPECT_TRUE(s.from_agent);

    line["type"] = "user";
    EXPECT_TRUE(parse_line(line.dump()).empty());
    // A null parent is the main agent's own line.
    line = json::parse(kAssistant);
    line["parent_tool_use_id"] = nullptr;
    EXPECT_EQ(parse_line(line.dump()).size(), 3u);
}

TEST(ClaudeParse, ToolResults) {
    struct Case {
        const char* block;
        const char* output;
        bool failed;
    };
    // Text blocks are joined by a newline and the image is skipped; missing content reads as null,
    // while an empty array gives an empty string. An object is dumped compactly with sorted keys.
    // Only the boolean true marks a failure, not the string.
    const Case cases[] = {
        {R"({"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]})",
         "a\nb", false},
        {R"({"type":"tool_result","tool_use_id":"t1"})", "null", false},
        {R"({"type":"tool_result","tool_use_id":"t1","content":"boom","is_error":"true"})", "boom", false},
        {R"({"type":"tool_result","tool_use_id":"t1","content":"boom","is_error":true})", "boom", true},
        {R"({"type":"tool_result","tool_use_id":"t1","content":{"b":1,"a":[2]}})", R"({"a":[2],"b":1})", false},
        {R"({"type":"tool_result","tool_use_id":"t1","content":[]})", "", false},
    };
    for (const auto& c : cases) {
        auto line = R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"x"},)" +
                    std::string(c.block) + "]}}";
        auto items = parse_line(line);
        ASSERT_EQ(items.size(), 1u) << c.block;
        const auto& end = update_at<ToolEnd>(items, 0);
        EXPECT_EQ(end.id, "t1");
        EXPECT_EQ(end.output, c.output) << c.block;
        EXPECT_EQ(end.failed, c.failed) << c.block;
    }
}

TEST(ClaudeParse, PreviewKeepsThreeHundredCharacters) {
    EXPECT_EQ(preview(json(std::string(1000, 'x'))), std::string(300, 'x'));
    // 299 ASCII characters then two-byte ones: the cut falls after the 300th character.
    std::string mixed = std::string(299, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9";
    // The limit counts characters, not bytes: the first two-byte character is number 300, so the
    // result has 301 bytes.
    EXPECT_EQ(preview(json(mixed)), std::string(299, 'a') + "\xc3\xa9");
    std::string wide;
    for (int i = 0; i < 400; ++i) wide += "\xe2\x82\xac";  // the euro sign, three bytes
    auto p = preview(json(wide));
    EXPECT_EQ(p.size(), 900u);
}

TEST(ClaudeParse, SystemLines) {
    auto items = parse_line(R"({"type":"system","subtype":"init","session_id":"s","model":"m","tools":["Read",7],)"
                            R"("mcp_servers":[{"name":"vault","status":"connected"}]})");
    ASSERT_EQ(items.size(), 1u);
    const auto& s = update_at<Started>(items, 0);
    EXPECT_EQ(s.session_id, "s");
    EXPECT_EQ(s.model, "m");
    // The 7 is kept as an empty string, so the list keeps its length.
    EXPECT_EQ(s.tools, (std::vector<std::string>{"Read", ""}));
    EXPECT_EQ(s.mcp_servers, (std::vector<McpServer>{{"vault", "connected"}}));

    items = parse_line(R"({"type":"system","subtype":"init","tools":"Read"})");
    EXPECT_TRUE(update_at<Started>(items, 0).tools.empty());

    items = parse_line(R"({"type":"system","subtype":"api_retry","attempt":2,"error":"overloaded"})");
    EXPECT_EQ(update_at<Retry>(items, 0).attempt, 2u);
    EXPECT_EQ(update_at<Retry>(items, 0).error, "overloaded");
    items = parse_line(R"({"type":"system","subtype":"api_retry","attempt":-1})");
    // A negative number becomes 0 instead of wrapping around to a huge unsigned value.
    EXPECT_EQ(update_at<Retry>(items, 0).attempt, 0u);

    items = parse_line(
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"He"}}})");
    EXPECT_EQ(update_at<TextDelta>(items, 0).text, "He");
}

TEST(ClaudeParse, ResultLines) {
    auto r = result_of(
        R"({"type":"result","subtype":"success","total_cost_usd":1,"duration_ms":1500,"result":"done",)"
        R"("modelUsage":{"a":{"contextWindow":200000},"b":{"contextWindow":1000000},"c":{"contextWindow":-5}},)"
        R"("permission_denials":[{"tool_name":"Bash"},{"tool_name":3}],"is_error":false})");
    EXPECT_EQ(r.cost_usd, 1.0);
    EXPECT_EQ(r.duration_ms, 1500u);
    // The largest window of the models wins, here 1000000 over 200000, and the negative one does
    // not count.
    EXPECT_EQ(r.context_window, 1000000u);
    EXPECT_EQ(r.subtype, "success");
    EXPECT_EQ(r.denied, (std::vector<std::string>{"Bash", ""}));
    EXPECT_EQ(r.result, "done");
    EXPECT_FALSE(r.is_error);

    r = result_of(R"({"type":"result","duration_ms":12.5,"is_error":"true","result":5,"total_cost_usd":"1"})");
    EXPECT_EQ(r.duration_ms, std::nullopt);
    EXPECT_EQ(r.subtype, "");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.result, std::nullopt);
    EXPECT_EQ(r.cost_usd, std::nullopt);
    EXPECT_EQ(r.context_window, std::nullopt);
    EXPECT_TRUE(r.denied.empty());
    EXPECT_TRUE(r.errors.empty());

    // A failure to start names its reasons only in "errors"; empty and odd entries are dropped.
    r = result_of(R"({"type":"result","subtype":"error_during_execution","is_error":true,)"
                  R"("errors":["Sandbox required but unavailable","",7,"second reason"]})");
    // Unlike denied, where an odd entry stays as an empty string, this list drops it.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"Sandbox required but unavailable", "second reason"}));
    EXPECT_EQ(r.result, std::nullopt);
}

TEST(ClaudeParse, RelayedErrorsAndCutRepliesAreNoAnswer) {
    struct Case {
        const char* what;
        json extra;
        std::size_t items;  // what is left: the context count, or nothing
    };
    // Three is the normal yield of kAssistant. An API error removes even the context count, an
    // aborted reply keeps only that, and a flag that is not the boolean true changes nothing.
    const Case cases[] = {
        {"an API error relayed as a message", {{"is_api_error_message", true}, {"error", "server_error"}}, 0},
        {"a reply cut short by an interrupt", {{"aborted", true}}, 1},
        {"flags that are not true", {{"aborted", "yes"}, {"is_api_error_message", false}}, 3},
    };
    for (const auto& c : cases) {
        auto line = json::parse(kAssistant);
        line.update(c.extra);
        auto items = parse_line(line.dump());
        ASSERT_EQ(items.size(), c.items) << c.what;
        if (c.items == 1) {
            EXPECT_EQ(std::get<ContextUsed>(items[0]).tokens, 215u) << c.what;
        }
        // The same holds for a sub-agent's line: its cut tool calls never ran.
        line["parent_tool_use_id"] = "t0";
        // A sub-agent's line gives no context count, so an aborted one leaves 0 items where the
        // main agent's leaves 1.
        EXPECT_EQ(parse_line(line.dump()).size(), c.items == 3 ? 1u : 0u) << c.what;
    }
}
