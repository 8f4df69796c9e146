/*
 * Runs the query tools against a temporary vault, first by calling them directly and then through
 * a running HTTP server. A successful query gets the next id, cites its source files and adds one
 * line to the query log; a failed one answers with an error and leaves the log as it was. The
 * observer hears of calls separately from the log, so the tests check the two apart. The last test
 * stops the server from one thread while another waits for a query that would run for hours.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "heard_reports.hpp"
#include "http_client.hpp"
#include "temp_vault.hpp"
#include "vault_mcp/server.hpp"
#include "vault_mcp/tools.hpp"

using namespace vault_mcp;
using common::json;
using common::ojson;

namespace {

// Members are built in the order declared: the log is opened under the vault's root, and the tools
// take both the root and the log. Moving a member above one it uses would read something not yet
// built.
struct Fixture : HeardReports {
    TempVault vault;
    std::shared_ptr<SharedQueryLog> log = [this] {
        auto l = std::make_shared<SharedQueryLog>();
        l->log = QueryLog::open(vault.root);
        return l;
    }();
    VaultTools tools{
        vault.root, log, std::make_shared<TurnTopicsCell>(), std::nullopt, std::make_shared<PixabayKeyCell>(),
        observer};

    // A tool that fails still gives a reply, with is_error set. Only a call with no reply at all
    // fails the test here, and the caller then goes on with an empty reply.
    ToolReply call(std::string_view name, const char* args) {
        auto r = tools.call(name, *common::parse_ordered(args));
        EXPECT_TRUE(r) << name;
        return r ? *r : ToolReply{};
    }
    // Each record ends in a newline, so counting newlines counts the logged queries.
    std::size_t log_lines() const {
        const std::string text = vault.read(".vault/queries.jsonl");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

}  // namespace

TEST(QueryTools, QueryTableRepliesLogsAndCites) {
    Fixture f;
    f.vault.write("sources/kpis.csv", "region,amount\nEMEA,1.5\nAPAC,2\n");
    auto r = f.call("query_table", R"({"sql":"  SELECT region, amount FROM kpis ORDER BY _row; "})");
    ASSERT_FALSE(r.is_error) << r.text;
    // The keys come in alphabetical order. The amount column holds 1.5, so it is read as floating
    // point throughout and the 2 of the CSV comes back as 2.0.
    EXPECT_EQ(
        r.text,
        R"({"cite":"[value](q:Q1#r<row>c<col>) with 1-based positions in this result","columns":["region","amount"],)"
        R"("query_id":"Q1","row_count":2,"rows":[["EMEA",1.5],["APAC",2.0]],"sources":["sources/kpis.csv"],)"
        R"("truncated":false})");
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.reports[0].first, "mcp__vault__query_table");
    EXPECT_EQ(f.reports[0].second.dump(), "{}") << "the SQL is not reported";
    EXPECT_EQ(f.log_lines(), 1u);
    auto logged = log::find(f.vault.root, "Q1");
    ASSERT_TRUE(logged);
    // The blanks around the statement are trimmed before logging, but the semicolon stays.
    EXPECT_EQ(logged->sql, "SELECT region, amount FROM kpis ORDER BY _row;");
    ASSERT_EQ(logged->sources.size(), 1u);
    EXPECT_EQ(logged->sources[0].table, "kpis");

    // Failures answer the sentence and log nothing; the next success takes the next id.
    const char* failing[] = {R"({"sql":"DELETE FROM kpis"})", R"({"sql":"SELECT nope FROM kpis"})",
                             R"~({"sql":"SELECT * FROM read_csv('/etc/hostname')"})~"};
    for (const char* args : failing) {
        auto bad = f.call("query_table", args);
        EXPECT_TRUE(bad.is_error) << args;
    }
    EXPECT_EQ(f.log_lines(), 1u);
    // The reply carries at most 200 rows, while row_count still gives the full 250 and truncated
    // tells the reader of the difference. A query that reads no table has an empty list of
    // sources.
    r = f.call("query_table", R"~({"sql":"SELECT * FROM range(250)"})~");
    ASSERT_FALSE(r.is_error) << r.text;
    auto reply = common::parse_ordered(r.text);
    EXPECT_EQ((*reply)["query_id"], "Q2");
    EXPECT_EQ((*reply)["rows"].size(), 200u);
    EXPECT_EQ((*reply)["row_count"], 250);
    EXPECT_EQ((*reply)["truncated"], true);
    EXPECT_EQ((*reply)["sources"], ojson::array());
    EXPECT_EQ(f.log_lines(), 2u);
}

TEST(QueryTools, DescribeTableReportsItsArgument) {
    Fixture f;
    f.vault.write("sources/kpis.csv", "region\nEMEA\n");
    auto r = f.call("describe_table", "{}");
    ASSERT_FALSE(r.is_error) << r.text;
    auto list = common::parse(r.text);
    ASSERT_TRUE(list && list->is_array());
    EXPECT_EQ((*list)[0]["table"], "kpis");
    // The refusal lists the tables that do exist. The observer is told of this failed call too,
    // and of a missing argument as null.
    r = f.call("describe_table", R"({"table":"other"})");
    EXPECT_EQ(r, (ToolReply{R"(no table "other"; available: kpis)", true}));
    ASSERT_EQ(f.reports.size(), 2u);
    EXPECT_EQ(f.reports[0].second.dump(), R"({"table":null})");
    EXPECT_EQ(f.reports[1].second.dump(), R"({"table":"other"})");
    EXPECT_EQ(f.log_lines(), 0u);
}

TEST(QueryTools, ServerStopInterruptsALongQuery) {
    TempVault vault;
    auto server = VaultMcpServer::start_with_config(vault.root, std::nullopt, std::nullopt);
    ASSERT_TRUE(server) << server.error();
    const auto& url = server->url();
    // The last colon is the one before the port, as the scheme has a colon too; stoi stops at the
    // first character that is not a digit.
    const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + server->token()},
                                                             {"Content-Type", "application/json"},
                                                             {"Accept", "application/json"}};
    HttpClient c(port);
    auto init = c.request("POST", headers,
                          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                          R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    ASSERT_EQ(init.status, 200);
    headers.emplace_back("Mcp-Session-Id", init.headers["mcp-session-id"]);
    HttpReply answer;
    // The request blocks until the query ends, so it needs its own thread for the stop to overlap
    // it.
    std::jthread caller([&] {
        answer =
            c.request("POST", headers,
                      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"query_table",)"
                      R"~("arguments":{"sql":"SELECT count(*) FROM range(1000000000000) a WHERE a.range % 7 = 3"}}})~");
    });
    // Gives the request time to reach the server and the query time to start before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    server->stop();
    const auto took = std::chrono::steady_clock::now() - started;
    // The caller writes answer from its own thread, so it may be read only after the join.
    caller.join();
    // Generous against a loaded machine; without the interrupt the stop waits for the query (hours).
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_NE(answer.body.find("the query was stopped because the vault tools are stopping"), std::string::npos)
        << answer.status << " " << answer.body;
    // The interrupted query was the only one, so the log file was never created.
    EXPECT_FALSE(std::filesystem::exists(vault.root / ".vault/queries.jsonl"));
}
