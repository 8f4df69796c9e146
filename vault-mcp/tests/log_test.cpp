#include "vault_mcp/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "temp_vault.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace vault_mcp;

namespace {

std::string line(const std::string& id, const std::string& ts, const std::string& sources = "[]") {
    return R"({"id":")" + id + R"(","ts":")" + ts + R"(","sql":"select 1","sources":)" + sources +
           R"(,"columns":["x"],"rows":[[1]],"row_count":1,"truncated":false})";
}

QueryResult one_row(std::vector<Source> sources = {}) {
    return QueryResult{{"x"}, {{1}}, 1, false, std::move(sources)};
}

}  // namespace

TEST(QueryLog, IdsContinueAfterTheHighestReadableOne) {
    TempVault v;
    EXPECT_EQ(QueryLog::open(v.root).next(), 1u);
    v.write(".vault/queries.jsonl", line("Q3", "2026-01-01T00:00:00.000Z") + "\nnot json\n" +
                                        line("Q10", "2026-01-01T00:00:00.000Z") + "\r\n" +
                                        line("Qx", "2026-01-01T00:00:00.000Z") + "\n");
    auto log = QueryLog::open(v.root);
    EXPECT_EQ(log.next(), 11u);
    auto rec = log.record("  select 2 \n", one_row());
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->id, "Q11");
    EXPECT_EQ(rec->sql, "select 2");
    EXPECT_EQ(rec->ts.size(), 24u);
    EXPECT_EQ(log::find(v.root, "Q11"), rec);
}

TEST(QueryLog, FirstRecordCreatesTheFileAndAFailedWriteKeepsTheId) {
    TempVault v;
    auto log = QueryLog::open(v.root);
    std::filesystem::create_directory(log.path());  // appending to a folder fails
    EXPECT_FALSE(log.record("select 1", one_row()));
    std::filesystem::remove(log.path());
    auto rec = log.record("select 1", one_row());
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->id, "Q1");
    EXPECT_EQ(log.next(), 2u);
    auto text = v.read(".vault/queries.jsonl");
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_EQ(parse_record_line(text.substr(0, text.size() - 1)), rec);
}

TEST(QueryLog, RecordsOnlyIntoARegularFileOfTheVaultsOwn) {
    // A plain folder gets its .vault/ with the first record.
    test_support::TempDir plain;
    auto first = QueryLog::open(plain.path());
    ASSERT_TRUE(first.record("select 1", one_row()));
    EXPECT_TRUE(test_support::read_file(plain.path() / ".vault/queries.jsonl").starts_with(R"({"id":"Q1")"));

    // A link or a pipe where the log belongs is refused, and nothing outside is written.
    OutsideDir out;
    test_support::write_file(out.path / "elsewhere.jsonl", "mine\n");
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case cases[] = {
        {"a link to a file", [&](const auto& p) { std::filesystem::create_symlink(out.path / "elsewhere.jsonl", p); }},
        {"a folder behind a link",
         [&](const auto& p) {
             std::filesystem::remove_all(p.parent_path());
             std::filesystem::create_directory_symlink(out.path, p.parent_path());
             std::filesystem::rename(out.path / "elsewhere.jsonl", out.path / "queries.jsonl");
         }},
        {"a pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        TempVault v;
        auto log = QueryLog::open(v.root);
        c.make(log.path());
        EXPECT_FALSE(log.record("select 1", one_row())) << c.name;
        EXPECT_EQ(log.next(), 1u) << c.name;
    }
    EXPECT_EQ(test_support::read_file(out.path / "queries.jsonl"), "mine\n");
}

TEST(QueryLog, FindReturnsTheFirstOfTwoEqualIds) {
    TempVault v;
    v.write(".vault/queries.jsonl",
            line("Q1", "2026-01-01T00:00:00.000Z") + "\n" + line("Q1", "2026-02-01T00:00:00.000Z") + "\n");
    auto rec = log::find(v.root, "Q1");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->ts, "2026-01-01T00:00:00.000Z");
    EXPECT_FALSE(log::find(v.root, "Q01"));
}

TEST(QueryLog, CitedIdsInLinksThenDataQueryAttributes) {
    const std::string text =
        R"(See [1.2M](q:Q12#r1c1 "EMEA") and <td data-query="Q7">x</td>, q:Qx, q:Q012, <span data-cite="q:Q3#r2c3">.)";
    EXPECT_EQ(log::cited(text), (std::vector<std::string>{"Q12", "Q012", "Q3", "Q7"}));
    EXPECT_TRUE(log::cited("q:q5 data-query='Q5' Q:Q5").empty());
}

TEST(QueryLog, StaleWhenACitedSourceChangesOrGoes) {
    TempVault v;
    v.write("sources/a.csv", "x\n1\n");
    v.write("sources/b.csv", "y\n2\n");
    auto ha = log::file_hash(v.root / "sources/a.csv");
    auto hb = log::file_hash(v.root / "sources/b.csv");
    ASSERT_TRUE(ha && hb);
    EXPECT_EQ(*ha, "5cb1a1ef92c35187232d20bbd698dfd5e1593d46");  // git hash-object of "x\n1\n"
    auto src = [](const char* table, const char* path, const std::string& hash) {
        return R"({"table":")" + std::string(table) + R"(","path":")" + path + R"(","hash":")" + hash + R"("})";
    };
    v.write(".vault/queries.jsonl",
            line("Q4", "2026-01-01T00:00:00.000Z", "[" + src("a", "sources/a.csv", *ha) + "]") + "\n" +
                line("Q5", "2026-01-01T00:00:00.000Z", "[" + src("b", "sources/b.csv", *hb) + "]") + "\n" +
                line("Q6", "2026-01-01T00:00:00.000Z") + "\n");
    const std::string doc = "[1](q:Q4#r1c1) [2](q:Q5#r1c1) [3](q:Q6#r1c1) [4](q:Q99#r1c1)";
    EXPECT_TRUE(log::stale(v.root, doc).empty());
    EXPECT_TRUE(log::stale(v.root, "no citations").empty());

    v.write("sources/a.csv", "x\n9\n");  // same size: the modification time tells
    struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (v.root / "sources/a.csv").c_str(), times, 0), 0);
    std::filesystem::remove(v.root / "sources/b.csv");
    EXPECT_EQ(log::stale(v.root, doc), (std::vector<std::string>{"Q4", "Q5"}));
    EXPECT_EQ(log::stale(v.root, "[1](q:Q5#r1c1)"), (std::vector<std::string>{"Q5"}));
    v.write("deliverables/report.md", "<td data-query=\"Q5\">2</td>");
    EXPECT_EQ(log::stale_in_file(v.root, "deliverables/report.md"), (std::vector<std::string>{"Q5"}));
    EXPECT_TRUE(log::stale_in_file(v.root, "deliverables/missing.md").empty());
}

TEST(QueryLog, PruneKeepsCitedNewAndLastLines) {
    TempVault v;
    const std::string old = "2026-10-31T23:59:59.999Z", fresh = "2026-11-01T00:00:00.000Z";
    v.write(".vault/queries.jsonl", line("Q1", old) + "\r\n" + line("Q2", old) + "\n\n  \nbroken\n" +
                                        line("Q3", fresh) + "\n" + line("Q4", old) + "\n" + line("Q5", old) + "\n");
    auto removed = log::prune(v.root, "2026-11", {"Q2"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 2u);  // Q1 and Q4; Q2 is cited, Q5 is the last line
    EXPECT_EQ(v.read(".vault/queries.jsonl"),
              line("Q2", old) + "\nbroken\n" + line("Q3", fresh) + "\n" + line("Q5", old) + "\n");
    EXPECT_FALSE(std::filesystem::exists(v.root / ".vault/queries.jsonl.tmp"));

    // Nothing qualifies: the file is left as it is, blank lines included.
    const std::string untouched = line("Q1", fresh) + "\n\n" + line("Q2", old) + "\n";
    v.write(".vault/queries.jsonl", untouched);
    EXPECT_EQ(log::prune(v.root, "2026-11", {}), 0u);
    EXPECT_EQ(v.read(".vault/queries.jsonl"), untouched);

    // Every record old and uncited: only the last line stays.
    v.write(".vault/queries.jsonl", line("Q1", old) + "\n" + line("Q2", old) + "\n" + line("Q3", old) + "\n");
    EXPECT_EQ(log::prune(v.root, "2026-11", {}), 2u);
    EXPECT_EQ(v.read(".vault/queries.jsonl"), line("Q3", old) + "\n");

    std::filesystem::remove(v.root / ".vault/queries.jsonl");
    EXPECT_EQ(log::prune(v.root, "2026-11", {}), 0u);
}
