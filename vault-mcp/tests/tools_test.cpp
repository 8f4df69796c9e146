/*
 * Drives VaultTools through its public calls against a temporary vault and checks three separate
 * outcomes: a CallError for a bad request, a ToolReply marked as an error when the tool itself
 * fails, and a plain ToolReply on success. Calls go through Fixture, which also collects what the
 * observer hears, so a test can tell whether a call was reported as well as what it answered. The
 * later tests cover state that outlives one call: the stored turn topics and the topic list after
 * files change. The last one ties each tool's published schema to the arguments its prepare step
 * accepts.
 */
#include "vault_mcp/tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "heard_reports.hpp"
#include "temp_vault.hpp"
#include "test_support/files.hpp"

using namespace vault_mcp;
using common::json;
using common::ojson;

namespace {

// Member order matters: vault and topics are declared before tools because its initializer reads
// both, and the observer comes from the base, which is built earlier still. The test keeps its own
// pointer to topics so it can see what a tool stored there.
struct Fixture : HeardReports {
    TempVault vault;
    std::shared_ptr<TurnTopicsCell> topics = std::make_shared<TurnTopicsCell>();
    VaultTools tools{vault.root,   std::make_shared<SharedQueryLog>(), topics,
                     std::nullopt, std::make_shared<PixabayKeyCell>(), observer};

    // A null args sends JSON null in place of an object. Other text must be valid JSON, since the
    // parse result is dereferenced unchecked.
    std::expected<ToolReply, CallError> call(std::string_view name, const char* args) {
        return tools.call(name, args ? *common::parse_ordered(args) : ojson(nullptr));
    }
};

}  // namespace

TEST(Tools, ListMatchesTheGoldenAnswer) {
    const std::string golden =
        test_support::read_file(std::filesystem::path(LODEX_SOURCE_DIR) / "vault-mcp/tests/golden/tools_list.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(common::dump_pretty(tools_list_result()) + "\n", golden);
    const auto& tools = tools_list_result()["tools"];
    ASSERT_EQ(tools.size(), 15u);
    EXPECT_EQ(tools.front()["name"], "add_note");
    EXPECT_EQ(tools.back()["name"], "set_turn_topics");
}

TEST(Tools, ProtocolErrorsAndNoReport) {
    struct Case {
        const char* tool;
        const char* args;
        int code;
        const char* message_part;
    };
    // The two delete_file rows differ on purpose: an explicit null path is a wrong type, while
    // null arguments count as having no fields, so path is missing.
    const Case cases[] = {
        {"nope", "{}", -32602, "tool not found"},
        {"move_file", R"({"from":"a.md"})", -32602, "failed to deserialize parameters: missing field `to`"},
        {"delete_file", R"({"path":null})", -32602, "failed to deserialize parameters: invalid type: null"},
        {"delete_file", nullptr, -32602, "missing field `path`"},
        {"search_stock_images", R"({"query":"x","count":300})", -32602, "`count`"},
        {"search_stock_images", R"({"query":"x","count":-1})", -32602, "`count`"},
        {"set_turn_topics", R"({"topics":["a",1]})", -32602, "`topics`"},
        {"query_table", R"([1])", -32602, "expected an object"},
    };
    for (const auto& c : cases) {
        // A new fixture per case keeps one case's reports from being counted against the next.
        Fixture f;
        auto r = f.call(c.tool, c.args);
        ASSERT_FALSE(r) << c.tool << " " << (c.args ? c.args : "");
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
        EXPECT_TRUE(f.reports.empty()) << c.tool;
    }
}

TEST(Tools, TheCallIsReportedBeforeTheToolsOwnError) {
    struct Case {
        const char* tool;
        const char* args;
        const char* report;
        const char* error;
    };
    const Case cases[] = {
        {"read_document", R"({"path":"a.pdf"})", R"({"pages":null,"path":"a.pdf"})",
         "a.pdf isn't a Word, PowerPoint, PDF or spreadsheet file under sources/ or attachments/"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto r = f.call(c.tool, c.args);
        // The call itself succeeds here; the tool's failure travels inside the reply as is_error.
        ASSERT_TRUE(r) << c.tool;
        EXPECT_TRUE(r->is_error) << c.tool;
        EXPECT_EQ(r->text, c.error);
        ASSERT_EQ(f.reports.size(), 1u) << c.tool;
        EXPECT_EQ(f.reports[0].first, std::string("mcp__vault__") + c.tool);
        // The report isn't the raw argument text: pages was not sent, yet it appears as null,
        // ahead of path.
        EXPECT_EQ(f.reports[0].second.dump(), c.report) << c.tool;
    }
}

TEST(Tools, SetTurnTopicsStoresTheListAsGivenWithoutReport) {
    Fixture f;
    // Nothing stored yet is distinct from a stored empty list, which the next call produces.
    EXPECT_FALSE(f.topics->get());
    EXPECT_EQ(f.call("set_turn_topics", R"({"topics":[]})"), (ToolReply{"ok", false}));
    ASSERT_TRUE(f.topics->get());
    EXPECT_TRUE(f.topics->get()->empty());
    EXPECT_EQ(f.call("set_turn_topics", R"({"topics":["Q3 ","q3"]})"), (ToolReply{"ok", false}));
    // The trailing space and the differing case both survive, so the list is neither trimmed,
    // folded nor merged.
    EXPECT_EQ(*f.topics->get(), (std::vector<std::string>{"Q3 ", "q3"}));
    EXPECT_TRUE(f.reports.empty());
}

TEST(Tools, ListTopicsRunsWithAnyArgumentsAndWithoutObserver) {
    Fixture f;
    f.observer->set(nullptr);
    EXPECT_EQ(f.call("list_topics", R"({"x":1})"), (ToolReply{"[]", false}));
    f.vault.write("topics/alpha.md", "---\ntype: topic\nname: Alpha\nsummary: First\n---\n# Alpha\n\n## Notes\n");
    auto r = f.call("list_topics", nullptr);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->is_error);
    auto list = common::parse_ordered(r->text);
    ASSERT_TRUE(list && list->is_array());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["slug"], "alpha");
    // Key order is part of the answer, so slug must come first, not just be present.
    EXPECT_EQ((*list)[0].begin().key(), "slug");
}

TEST(Tools, ListTopicsFollowsEveryChangeOfTheVault) {
    Fixture f;
    auto write_old = [&](const std::string& rel, const std::string& name) {
        f.vault.write(rel, "---\ntype: topic\nname: " + name + "\nsummary: s\n---\n# " + name + "\n\n## Notes\n");
        struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};  // long ago, the same every time
        // A failed assertion in this lambda leaves only the lambda, not the test.
        ASSERT_EQ(::utimensat(AT_FDCWD, (f.vault.root / rel).c_str(), times, 0), 0);
    };
    auto names = [&] {
        std::string out;
        const auto list = common::parse_ordered(f.call("list_topics", "{}")->text);
        for (const auto& t : *list) out += t["name"].get<std::string>() + ";";
        return out;
    };
    write_old("topics/alpha.md", "Alpha");
    EXPECT_EQ(names(), "Alpha;");
    EXPECT_EQ(names(), "Alpha;");
    write_old("topics/beta.md", "Beta");
    EXPECT_EQ(names(), "Alpha;Beta;");
    write_old("topics/alpha.md", "Gamma");  // same size and modification time as before
    // Alpha and Gamma both have five letters, so the file size is unchanged. Gamma still precedes
    // Beta, so the order doesn't follow the displayed name.
    EXPECT_EQ(names(), "Gamma;Beta;");
    std::filesystem::remove(f.vault.root / "topics/beta.md");
    EXPECT_EQ(names(), "Gamma;");
}

TEST(Tools, EveryToolPreparesFromArgumentsShapedByItsOwnSchema) {
    for (const auto& def : tool_catalogue()) {
        ojson args = ojson::object();
        for (const auto& [key, prop] : def.input_schema["properties"].items()) {
            // A type that is neither exactly "array" nor "string" gets null.
            const bool list = prop["type"] == "array", text = prop["type"] == "string";
            args[key] = list ? ojson::array() : text ? ojson("x") : ojson(nullptr);
        }
        Fixture f;
        // Starting from an error makes the check below fail too if prepare throws.
        std::expected<ToolStep, CallError> step = std::unexpected(CallError{});
        EXPECT_NO_THROW(step = f.tools.prepare(def.name, args)) << def.name;
        EXPECT_TRUE(step) << def.name << ": " << (step ? "" : step.error().message);
    }
    // The tools without arguments take whatever they are sent.
    Fixture f;
    for (const char* tool : {"list_topics", "list_vault_images"})
        EXPECT_TRUE(f.tools.prepare(tool, *common::parse_ordered("[1]"))) << tool;
}
