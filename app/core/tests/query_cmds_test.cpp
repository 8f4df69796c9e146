/*
 * Tests the commands that read the query log of a vault: finding a record, naming cited queries
 * whose sources changed, and running a logged query again. Each test opens a vault, writes CSV
 * sources, and logs queries through the same code as the agent's tool, so ids start at Q1 and rise
 * in order. The sources must exist before a query is logged, and later edits to them are what the
 * commands are expected to notice. The log is a plain file of one JSON record a line, so some
 * tests also write broken or altered lines into it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "command_calls.hpp"
#include "vault_mcp/log.hpp"
#include "vault_mcp/query.hpp"

using namespace app_core_test;

namespace {

// Adds to the command fixture two ways of filling the log: running a query for real, or copying a
// real record and changing its text.
struct QueryCommands : CommandCalls {
    // Runs the query as the agent's tool does and logs it; gives its id.
    std::string logged(const std::string& sql) {
        auto result = vault_mcp::query::run(root(), sql);
        EXPECT_TRUE(result) << result.error().message();
        auto log = vault_mcp::QueryLog::open(root());
        auto record = log.record(sql, *result);
        EXPECT_TRUE(record);
        return record->id;
    }
    // A log line written by hand: the record of `id` with other SQL.
    void edited_line(const std::string& id, const std::string& sql) {
        // Q1 serves as the template, so a query must have been logged before this is called. The
        // line is appended, which keeps the earlier records.
        auto record = vault_mcp::log::find(root(), "Q1");
        ASSERT_TRUE(record);
        record->id = id;
        record->sql = sql;
        std::ofstream(root() / ".vault/queries.jsonl", std::ios::app)
            << common::dump_compact(vault_mcp::to_json(*record)) << "\n";
    }
};

}  // namespace

TEST_F(QueryCommands, QueryRecordFindsTheExactIdPastBrokenLines) {
    open();
    put("sources/sales.csv", "region,amount\nnorth,10\nsouth,20\n");
    fs::create_directories(root() / ".vault");
    // One line that isn't JSON and one record with nothing but an id. Neither may stop later
    // records from being written or found, and the next id is still Q1.
    std::ofstream(root() / ".vault/queries.jsonl") << "{not json\n{\"id\":\"Q0\"}\n";
    const std::string id = logged("SELECT region, amount FROM sales ORDER BY region");
    ASSERT_EQ(id, "Q1");

    auto record = ok("query_record", {{"id", "Q1"}});
    EXPECT_EQ(record["id"], "Q1");
    EXPECT_EQ(record["rows"].dump(), R"([["north",10],["south",20]])");
    EXPECT_EQ(record["sources"][0]["path"], "sources/sales.csv");
    // Ids match exactly, with no folding of case or trimming of spaces. Q0 does stand in the log,
    // but its record is incomplete, so it answers null like an unknown id.
    for (const char* missing : {"Q999", "q1", "Q1 ", "Q0"})
        EXPECT_EQ(ok("query_record", {{"id", missing}}), nullptr) << missing;
}

TEST_F(QueryCommands, StaleQueriesNamesCitedQueriesWhoseSourcesChanged) {
    open();
    put("sources/sales.csv", "region,amount\nnorth,10\n");
    put("sources/costs.csv", "item,cost\nrent,5\n");
    put("sources/extra.csv", "k,v\na,1\n");
    ASSERT_EQ(logged("SELECT * FROM sales"), "Q1");
    ASSERT_EQ(logged("SELECT * FROM costs"), "Q2");
    ASSERT_EQ(logged("SELECT * FROM extra"), "Q3");
    // Shows both ways to cite a query: a link with q:, the id and a cell, and a data-query
    // attribute on an element.
    put("deliverables/report.md", "Sales were [10](q:Q1#r1c2 \"north\") and rent <span data-query=\"Q2\">5</span>.\n");
    put("artifacts/q3.html", "<td data-query=\"Q3\">1</td>");

    EXPECT_EQ(ok("stale_queries", {{"path", "deliverables/report.md"}}), ojson::array());
    // The new text has the same length as the old, 5 becoming 6, so a comparison of file sizes
    // alone would miss it.
    put("sources/costs.csv", "item,cost\nrent,6\n");
    fs::remove(root() / "sources/extra.csv");
    // Q3 is stale by now too, since its source was deleted, but the report doesn't cite it; an
    // answer covers only the queries cited in the file asked about.
    EXPECT_EQ(ok("stale_queries", {{"path", "deliverables/report.md"}}), ojson::array({"Q2"}));
    EXPECT_EQ(ok("stale_queries", {{"path", "artifacts/q3.html"}}), ojson::array({"Q3"}));
    fs::remove(root() / "sources/sales.csv");
    EXPECT_EQ(ok("stale_queries", {{"path", "deliverables/report.md"}}), ojson::array({"Q1", "Q2"}));

    // A link in the vault to a file outside it is not read, whatever that file cites.
    std::ofstream(tmp.path() / "outside.md") << "[1](q:Q1#r1c1)";
    // The outside file cites Q1, which is stale at this point, so reading it through the link
    // would give a list instead of the refusal expected below.
    fs::create_symlink(tmp.path() / "outside.md", root() / "deliverables/away.md");
    struct Case {
        const char* path;
        std::expected<ojson, std::string> answer;
    };
    // A missing file or a folder cites nothing and gives an empty list, while a path that leaves
    // the vault, as text or through a link, is an error.
    const Case cases[] = {
        {"deliverables/missing.md", ojson::array()},
        {"deliverables", ojson::array()},
        {"/tmp/x.md", std::unexpected(std::string("not a vault path: /tmp/x.md"))},
        {"deliverables/../../outside.md",
         std::unexpected(std::string("not a vault path: deliverables/../../outside.md"))},
        {"deliverables/away.md",
         std::unexpected(
             std::string("deliverables/away.md can't be opened from here. Open it from the vault folder instead."))},
    };
    for (const auto& c : cases) {
        auto r = call("stale_queries", {{"path", c.path}});
        if (c.answer)
            EXPECT_EQ(r, c.answer->dump()) << c.path;
        else
            EXPECT_EQ(r, std::unexpected(c.answer.error())) << c.path;
    }
}

TEST_F(QueryCommands, RerunQuerySeesNewDataAndLeavesTheLogAlone) {
    open();
    put("sources/sales.csv", "region,amount\nnorth,10\nsouth,20\n");
    const std::string sql = "SELECT sum(amount) AS total FROM sales";
    ASSERT_EQ(logged(sql), "Q1");
    // The logged sum is 10 + 20 = 30; the added row makes it 60, so the two numbers tell a fresh
    // run from the stored rows.
    put("sources/sales.csv", "region,amount\nnorth,10\nsouth,20\neast,30\n");
    const std::string log_before = read(".vault/queries.jsonl");

    auto fresh = ok("rerun_query", {{"id", "Q1"}});
    EXPECT_EQ(fresh["columns"], ojson::array({"total"}));
    EXPECT_EQ(fresh["rows"].dump(), "[[60]]");
    EXPECT_EQ(fresh["row_count"], 1);
    EXPECT_EQ(fresh["sources"][0]["path"], "sources/sales.csv");
    // The record still holds the old sum, and the log is compared byte for byte, so a rerun may
    // neither update the record nor append a new one.
    EXPECT_EQ(ok("query_record", {{"id", "Q1"}})["rows"].dump(), "[[30]]");
    EXPECT_EQ(read(".vault/queries.jsonl"), log_before);
    EXPECT_EQ(err("rerun_query", {{"id", "Q12"}}), "Q12 isn't in the query log");
}

TEST_F(QueryCommands, RerunQueryRefusesWhatTheAgentCouldNotRun) {
    open();
    put("sources/sales.csv", "region,amount\nnorth,10\n");
    ASSERT_EQ(logged("SELECT * FROM sales"), "Q1");
    std::ofstream(tmp.path() / "secret.txt") << "the secret";
    const std::string copy_target = (tmp.path() / "copied.csv").string();
    // The altered records carry SQL that never went through the agent's tool, so the rerun has to
    // apply the same rules itself instead of relying on the log.
    edited_line("Q2", "COPY sales TO '" + copy_target + "'");
    edited_line("Q3", "SELECT * FROM read_text('" + (tmp.path() / "secret.txt").string() + "')");
    // Starts with a harmless SELECT, so checking only the first statement would let the COPY after
    // it run.
    edited_line("Q4", "SELECT 1; COPY sales TO '" + copy_target + "'");
    edited_line("Q5", "SET enable_external_access = true");

    EXPECT_EQ(err("rerun_query", {{"id", "Q2"}}), "only read-only queries (SELECT, WITH, FROM) are allowed");
    EXPECT_EQ(err("rerun_query", {{"id", "Q4"}}), "one statement per query");
    EXPECT_EQ(err("rerun_query", {{"id", "Q5"}}), "only read-only queries (SELECT, WITH, FROM) are allowed");
    // The wording of this error isn't pinned; what matters is that the call fails and that its
    // message doesn't carry the file's contents.
    const std::string read_text = err("rerun_query", {{"id", "Q3"}});
    EXPECT_FALSE(read_text.empty());
    EXPECT_EQ(read_text.find("the secret"), std::string::npos) << read_text;
    // Q2 and Q4 both name this target, so one check after all the reruns covers both: they must be
    // refused before anything is written.
    EXPECT_FALSE(fs::exists(copy_target));
}
