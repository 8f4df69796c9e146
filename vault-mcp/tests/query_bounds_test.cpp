// Query results bounded in bytes as well as rows, and a query log whose records stay bounded and
// are looked up without reading the whole file each time.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/utf8.hpp"
#include "temp_vault.hpp"
#include "test_support/peak.hpp"
#include "vault_mcp/log.hpp"
#include "vault_mcp/query.hpp"
#include "vault_mcp/tools.hpp"

using namespace vault_mcp;
using common::ojson;

namespace {

struct Tools {
    std::shared_ptr<SharedQueryLog> log;
    VaultTools tools;
    explicit Tools(const std::filesystem::path& root)
        : log([&] {
              auto l = std::make_shared<SharedQueryLog>();
              l->log = QueryLog::open(root);
              return l;
          }()),
          tools(root, log, std::make_shared<TurnTopicsCell>(), std::nullopt, std::make_shared<PixabayKeyCell>(),
                std::make_shared<ObserverCell>()) {}
    ToolReply query(const std::string& sql) {
        auto r = tools.call("query_table", ojson{{"sql", sql}});
        return r ? *r : ToolReply{"the call failed", true};
    }
};

constexpr std::size_t kCell = 16384;          // the most bytes of a value
constexpr std::size_t kResult = 1024 * 1024;  // the most bytes of a result's rows

std::string mark(std::size_t whole) { return "… [cut: " + std::to_string(whole) + " bytes in all]"; }

std::string record_line(const std::string& id, const std::string& value) {
    ojson j = ojson::object();
    j["id"] = id;
    j["ts"] = "2026-01-01T00:00:00.000Z";
    j["sql"] = "select 1";
    j["sources"] = ojson::array();
    j["columns"] = {"x"};
    j["rows"] = ojson::array({ojson::array({value})});
    j["row_count"] = 1;
    j["truncated"] = false;
    return j.dump();
}

}  // namespace

TEST(QueryBounds, CellsAreCutAndRowsLeftOutPastTheResultSize) {
    TempVault v;
    Tools t(v.root);
    struct Case {
        const char* sql;
        std::size_t rows;  // rows kept
        std::uint64_t row_count;
        std::string cut;  // how the first value ends when it was cut, else empty
        bool note;        // the reply says rows were left out for the size
    };
    const Case cases[] = {
        {"SELECT repeat('x', 20000) AS t", 1, 1, mark(20000), false},
        {"SELECT repeat('é', 10000) AS t", 1, 1, mark(20000), false},  // never cut inside a character
        {"SELECT repeat('x', 16384) AS t", 1, 1, "", false},
        {"SELECT repeat('x', 10000) AS t FROM range(200)", 104, 200, "", true},
        {"SELECT repeat('x', 20000) AS t FROM range(300)", 63, 300, mark(20000), true},
        // The text of a nested value stops early, so its whole size is not known.
        {"SELECT [repeat('x', 20000)] AS t", 1, 1, "… [cut]", false},
        {"SELECT range(100000) AS t", 1, 1, "… [cut]", false},
        {"SELECT * FROM range(250)", 200, 250, "", false},
    };
    for (const auto& c : cases) {
        auto r = t.query(c.sql);
        ASSERT_FALSE(r.is_error) << c.sql << ": " << r.text;
        EXPECT_LT(r.text.size(), kResult + 4096) << c.sql;
        auto reply = common::parse_ordered(r.text);
        ASSERT_TRUE(reply) << c.sql;
        const auto& rows = (*reply)["rows"];
        EXPECT_EQ(rows.size(), c.rows) << c.sql;
        EXPECT_EQ((*reply)["row_count"], c.row_count) << c.sql;
        EXPECT_EQ((*reply)["truncated"], c.rows < c.row_count) << c.sql;
        EXPECT_EQ(reply->contains("note"), c.note) << c.sql;
        if (c.note) {
            EXPECT_EQ((*reply)["note"],
                      "only the first " + std::to_string(c.rows) + " of " + std::to_string(c.row_count) +
                          " rows are shown: a result is limited to 1024 KB; select fewer or shorter columns, or "
                          "page with LIMIT and OFFSET")
                << c.sql;
        }
        ASSERT_FALSE(rows.empty()) << c.sql;
        const std::string first = rows[0][0].is_string() ? rows[0][0].get<std::string>() : rows[0][0].dump();
        EXPECT_TRUE(common::utf8::valid(first)) << c.sql;
        if (!c.cut.empty()) {
            EXPECT_TRUE(first.ends_with(c.cut)) << c.sql << ": ..." << first.substr(16000);
            EXPECT_LE(first.size(), kCell + c.cut.size()) << c.sql;
            EXPECT_GE(first.size(), kCell - 3 + c.cut.size()) << c.sql;
        } else {
            EXPECT_EQ(first.find("[cut: "), std::string::npos) << c.sql;
        }
        // The log holds the result as the agent got it.
        auto logged = log::find(v.root, (*reply)["query_id"].get<std::string>());
        ASSERT_TRUE(logged) << c.sql;
        EXPECT_EQ(logged->rows.size(), c.rows) << c.sql;
        EXPECT_EQ(logged->truncated, c.rows < c.row_count) << c.sql;
    }
}

// 100 values of 5 MB: the agent's reply, the logged record and the memory taken all stay small,
// and the next query does not pay for the one before.
TEST(QueryBounds, AHugeResultStaysSmallInMemoryAndInTheLog) {
    TempVault v;
    auto run = test_support::run_measured([&](std::string& report) {
        Tools t(v.root);
        auto r = t.query("SELECT repeat('x', 5000000) FROM range(100)");
        report += "reply " + std::to_string(r.text.size()) + " bytes; ";
        if (r.is_error) return report += r.text, 2;
        if (r.text.size() > 2 * kResult) return 3;
        auto next = t.query("SELECT 1");
        if (next.is_error || next.text.find("\"query_id\":\"Q2\"") == std::string::npos) return report += next.text, 4;
        return 0;
    });
    RecordProperty("peak_mb", std::to_string(run.peak_mb));
    ASSERT_TRUE(run.finished) << run.describe();
    EXPECT_EQ(run.exit_code, 0) << run.describe();
    std::error_code ec;
    EXPECT_LT(std::filesystem::file_size(v.root / ".vault/queries.jsonl", ec), 2 * kResult);
    auto logged = log::find(v.root, "Q1");
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->row_count, 100u);
    EXPECT_TRUE(logged->truncated);
    // DuckDB holds the 100 values (500 MB) while it makes them, within the query's memory; the copies
    // that the reply and the log are made from stay small.
    if (test_support::peak_measurable()) {
        EXPECT_LT(run.peak_mb, 1800u) << run.describe();
    }
}

// A query's memory is bounded as a whole, large strings included (DuckDB's own limit leaves them
// out): past it the query answers a sentence, in a process that stays small.
TEST(QueryBounds, AQueryPastItsMemoryAnswersASentence) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a query's address space is not limited under the address sanitizer, whose shadow needs more";
#endif
    TempVault v;
    const char* sqls[] = {
        "SELECT length(repeat('x', 2000000000 + range)) FROM range(4)",
        "SELECT length(string_agg(repeat('x', 100000000), '')) FROM range(40)",
    };
    for (const char* sql : sqls) {
        auto run = test_support::run_measured([&](std::string& report) {
            auto r = query::run(v.root, sql);
            if (r) return report += common::dump_compact(ojson(r->rows)), 2;
            report += r.error().message();
            return r.error().message() == query::memory_sentence() ? 0 : 3;
        });
        ASSERT_TRUE(run.finished) << sql << ": " << run.describe();
        EXPECT_EQ(run.exit_code, 0) << sql << ": " << run.describe();
    }
    EXPECT_EQ(query::memory_sentence(),
              "the query needed more memory than the 2 GB a query may use and was stopped; try a simpler query");
}

// A log holding a line far past any record this app writes (as an older version could write):
// opening the log, looking records up and pruning pass over it without holding it.
TEST(QueryBounds, LookupsPassOverAHugeLineWithoutHoldingIt) {
    TempVault v;
    {
        std::ofstream out(v.root / ".vault/queries.jsonl", std::ios::binary);
        out << record_line("Q1", "a") << "\n"
            << record_line("Q2", std::string(64u << 20, 'x')) << "\n"
            << record_line("Q3", "c") << "\n";
    }
    auto run = test_support::run_measured([&](std::string& report) {
        if (QueryLog::open(v.root).next() != 4) return report += "next id", 2;
        for (int i = 0; i < 3; ++i) {
            auto one = log::find(v.root, "Q1");
            auto three = log::find(v.root, "Q3");
            if (!one || !three || one->rows[0][0] != "a" || three->rows[0][0] != "c") return report += "find", 3;
            if (!log::stale(v.root, "q:Q1 q:Q3").empty()) return report += "stale", 4;
        }
        // A prune copies the line it can't read as it is, and removes the old record it can.
        auto pruned = log::prune(v.root, "2027-01", {});
        if (!pruned || *pruned != 1) return report += "prune", 5;
        return 0;
    });
    RecordProperty("peak_mb", std::to_string(run.peak_mb));
    ASSERT_TRUE(run.finished) << run.describe();
    EXPECT_EQ(run.exit_code, 0) << run.describe();
    if (test_support::peak_measurable()) {
        EXPECT_LT(run.peak_mb, 100u) << run.describe();
    }
    EXPECT_EQ(std::filesystem::file_size(v.root / ".vault/queries.jsonl"),
              record_line("Q2", std::string(64u << 20, 'x')).size() + record_line("Q3", "c").size() + 2);
    EXPECT_EQ(log::find(v.root, "Q1"), std::nullopt);
    EXPECT_TRUE(log::find(v.root, "Q3"));
}

// Lookups stay right however the file changed since the last one.
TEST(QueryBounds, LookupsFollowTheFileAsItChanges) {
    TempVault v;
    const auto path = v.root / ".vault/queries.jsonl";
    auto write = [&](const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        if (!out) out.open(path, std::ios::binary);
        out << text;
    };
    auto value = [&](const char* id) -> std::string {
        auto r = log::find(v.root, id);
        return r ? r->rows[0][0].get<std::string>() : "-";
    };
    write(record_line("Q1", "a") + "\n" + record_line("Q2", "b") + "\n");
    EXPECT_EQ(value("Q2"), "b");

    // Appended, and the last line not ended yet: found, then found again once ended.
    std::ofstream(path, std::ios::binary | std::ios::app) << record_line("Q3", "c");
    EXPECT_EQ(value("Q3"), "c");
    EXPECT_EQ(QueryLog::open(v.root).next(), 4u);
    std::ofstream(path, std::ios::binary | std::ios::app) << "\n" << record_line("Q4", "d") << "\n";
    EXPECT_EQ(value("Q3"), "c");
    EXPECT_EQ(value("Q4"), "d");

    // Rewritten in place with the same size and modification time, lines swapped: within two
    // seconds of a write, and long after one (when the moved lines give it away).
    bool q1_first = true;
    for (const bool long_ago : {false, true}) {
        if (long_ago) {
            const timespec then[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), then, 0), 0);
            EXPECT_EQ(value("Q1"), "a");
        }
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        q1_first = !q1_first;
        const std::string one = record_line("Q1", "a") + "\n", two = record_line("Q2", "b") + "\n";
        write((q1_first ? one + two : two + one) + record_line("Q4", "d") + "\n" + record_line("Q3", "c") + "\n");
        const timespec restore[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), restore, 0), 0);
        EXPECT_EQ(value("Q1"), "a") << long_ago;
        EXPECT_EQ(value("Q2"), "b") << long_ago;
        EXPECT_EQ(log::stale(v.root, "q:Q3"), std::vector<std::string>{});
    }

    // Within two seconds of a write, a record put before the indexed one in the same bytes is
    // found: nothing about the indexed line gives that away.
    {
        TempVault w;
        const auto other = w.root / ".vault/queries.jsonl";
        const std::string unreadable(record_line("Q1", "z").size(), '-');
        test_support::write_file(other, unreadable + "\n" + record_line("Q1", "a") + "\n");
        EXPECT_EQ(log::find(w.root, "Q1")->rows[0][0], "a");
        struct stat before {};
        ASSERT_EQ(::stat(other.c_str(), &before), 0);
        std::ofstream(other, std::ios::binary | std::ios::in | std::ios::out) << record_line("Q1", "z");
        const timespec restore[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), restore, 0), 0);
        EXPECT_EQ(log::find(w.root, "Q1")->rows[0][0], "z");

        // The same done to a file that then grew: what was read before no longer reads the same.
        test_support::write_file(other, unreadable + "\n" + record_line("Q1", "a") + "\n");
        EXPECT_EQ(log::find(w.root, "Q1")->rows[0][0], "a");
        std::ofstream(other, std::ios::binary | std::ios::in | std::ios::out) << record_line("Q1", "z");
        std::ofstream(other, std::ios::binary | std::ios::app) << record_line("Q2", "b") << "\n";
        EXPECT_EQ(log::find(w.root, "Q1")->rows[0][0], "z");
        EXPECT_EQ(log::find(w.root, "Q2")->rows[0][0], "b");
    }

    // Replaced by a prune, and shrunk.
    EXPECT_EQ(log::prune(v.root, "2027-01", {"Q4"}), 2u);
    EXPECT_EQ(value("Q2"), "-");
    EXPECT_EQ(value("Q4"), "d");
    EXPECT_EQ(value("Q3"), "c");
    std::filesystem::resize_file(path, record_line("Q4", "d").size() + 1);
    EXPECT_EQ(value("Q3"), "-");
    EXPECT_EQ(value("Q4"), "d");

    // Gone, or not a regular file.
    std::filesystem::remove(path);
    EXPECT_EQ(value("Q4"), "-");
    std::filesystem::create_directory(path);
    EXPECT_EQ(value("Q4"), "-");
    EXPECT_EQ(QueryLog::open(v.root).next(), 1u);
}

TEST(QueryBounds, ARecordPastTheLineLimitIsNotWritten) {
    TempVault v;
    auto log = QueryLog::open(v.root);
    QueryResult result{{"x"}, {{1}}, 1, false, {}};
    auto huge = log.record("SELECT '" + std::string(17u << 20, 'x') + "'", result);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), std::errc::file_too_large);
    auto ok = log.record("SELECT 1", result);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, "Q1");
    EXPECT_EQ(log::find(v.root, "Q1"), ok);
}
