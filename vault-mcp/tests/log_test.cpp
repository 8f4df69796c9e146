/*
 * Checks the query log of a vault, the file .vault/queries.jsonl with one JSON record on each
 * line. Records are written through a QueryLog opened on the vault, while lookups, citation scans,
 * staleness checks and pruning go through free functions in log:: that take the vault's root or a
 * text. The tests mostly put a hand-made log in a temporary vault, call one of these and compare
 * the result or the bytes left on disk. The file is the state they share, so the order of writing,
 * opening and recording matters within each test. Several tests put links, pipes or folders where
 * regular files belong, to show that nothing outside the vault is read or changed.
 */
#include "vault_mcp/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "temp_vault.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace vault_mcp;

namespace {

// Gives one record without its line end, so a caller can add "\n", "\r\n" or damage of its own.
// The arguments go in unescaped: id and ts must hold no quotes, and sources must already be a JSON
// array.
std::string line(const std::string& id, const std::string& ts, const std::string& sources = "[]") {
    return R"({"id":")" + id + R"(","ts":")" + ts + R"(","sql":"select 1","sources":)" + sources +
           R"(,"columns":["x"],"rows":[[1]],"row_count":1,"truncated":false})";
}

// The same result that line() spells out as JSON: one column x, one row holding 1, not truncated.
QueryResult one_row(std::vector<Source> sources = {}) {
    return QueryResult{{"x"}, {{1}}, 1, false, std::move(sources)};
}

}  // namespace

// Ids are compared as numbers: as text Q3 would sort after Q10 and the next id would be wrong.
// Here the highest is 10, read in spite of its "\r\n" ending, while "not json" and Qx count for
// nothing, so the next is 11.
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
    // The statement is logged without the blanks and line end around it.
    EXPECT_EQ(rec->sql, "select 2");
    // 24 is the length of a time such as 2026-01-01T00:00:00.000Z; pruning by month relies on
    // times that compare as text.
    EXPECT_EQ(rec->ts.size(), 24u);
    // Reads the record back from disk, past the unreadable lines before it, and expects the same
    // fields that record() returned.
    EXPECT_EQ(log::find(v.root, "Q11"), rec);
}

TEST(QueryLog, FirstRecordCreatesTheFileAndAFailedWriteKeepsTheId) {
    TempVault v;
    auto log = QueryLog::open(v.root);
    std::filesystem::create_directory(log.path());  // appending to a folder fails
    EXPECT_FALSE(log.record("select 1", one_row()));
    // The same log object goes on once the obstacle is gone. The failed attempt must not have used
    // up a number, or the next record would be Q2.
    std::filesystem::remove(log.path());
    auto rec = log.record("select 1", one_row());
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->id, "Q1");
    EXPECT_EQ(log.next(), 2u);
    auto text = v.read(".vault/queries.jsonl");
    // The first line end is also the last byte, so the file holds exactly one finished line and
    // nothing of the failed attempt.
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
    // A write that followed a link would add to this text, which is compared at the end of the
    // test.
    test_support::write_file(out.path / "elsewhere.jsonl", "mine\n");
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    // The order matters: the first case links to elsewhere.jsonl and the second renames that file
    // to queries.jsonl. Its bytes travel along, so the single check after the loop covers both
    // cases.
    const Case cases[] = {
        {"a link to a file", [&](const auto& p) { std::filesystem::create_symlink(out.path / "elsewhere.jsonl", p); }},
        {"a folder behind a link",
         [&](const auto& p) {
             std::filesystem::remove_all(p.parent_path());
             std::filesystem::create_directory_symlink(out.path, p.parent_path());
             // Puts an existing file at the log's name behind the linked folder, so an append
             // through the link would have something to change.
             std::filesystem::rename(out.path / "elsewhere.jsonl", out.path / "queries.jsonl");
         }},
        {"a pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        TempVault v;
        // Opened while the vault is still in order, so it is record() that has to notice what was
        // put there afterwards.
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
    // Ids match as text: Q01 is not another spelling of Q1.
    EXPECT_FALSE(log::find(v.root, "Q01"));
}

TEST(QueryLog, CitedIdsInLinksThenDataQueryAttributes) {
    const std::string text =
        R"(See [1.2M](q:Q12#r1c1 "EMEA") and <td data-query="Q7">x</td>, q:Qx, q:Q012, <span data-cite="q:Q3#r2c3">.)";
    // All q: citations come first in text order, even the one inside data-cite, and data-query
    // values follow, so Q7 is last though it stands before Q3 in the text. Qx has no number and is
    // skipped; Q012 keeps its zero.
    EXPECT_EQ(log::cited(text), (std::vector<std::string>{"Q12", "Q012", "Q3", "Q7"}));
    // The capital Q of the id, the small q of the prefix and the double quotes of the attribute
    // are all required.
    EXPECT_TRUE(log::cited("q:q5 data-query='Q5' Q:Q5").empty());
}

TEST(QueryLog, StaleWhenACitedSourceChangesOrGoes) {
    TempVault v;
    v.write("sources/a.csv", "x\n1\n");
    v.write("sources/b.csv", "y\n2\n");
    // git hash-object of "x\n1\n" and "y\n2\n"
    const std::string ha = "5cb1a1ef92c35187232d20bbd698dfd5e1593d46", hb = "f30ced129c33fa1d00e1482a55d7430c1425a8d2";
    auto src = [](const char* table, const char* path, const std::string& hash) {
        return R"({"table":")" + std::string(table) + R"(","path":")" + path + R"(","hash":")" + hash + R"("})";
    };
    v.write(".vault/queries.jsonl",
            line("Q4", "2026-01-01T00:00:00.000Z", "[" + src("a", "sources/a.csv", ha) + "]") + "\n" +
                line("Q5", "2026-01-01T00:00:00.000Z", "[" + src("b", "sources/b.csv", hb) + "]") + "\n" +
                line("Q6", "2026-01-01T00:00:00.000Z") + "\n");
    // Q4 and Q5 have one source each, Q6 has none and Q99 is not in the log. The last two are
    // never reported, neither here nor after the sources change.
    const std::string doc = "[1](q:Q4#r1c1) [2](q:Q5#r1c1) [3](q:Q6#r1c1) [4](q:Q99#r1c1)";
    EXPECT_TRUE(log::stale(v.root, doc).empty());
    EXPECT_TRUE(log::stale(v.root, "no citations").empty());

    v.write("sources/a.csv", "x\n9\n");  // same size: the modification time tells
    // Leaves the access time alone and sets a modification time far from the present, so the
    // change shows even if both writes fell within one clock tick.
    struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (v.root / "sources/a.csv").c_str(), times, 0), 0);
    std::filesystem::remove(v.root / "sources/b.csv");
    EXPECT_EQ(log::stale(v.root, doc), (std::vector<std::string>{"Q4", "Q5"}));
    EXPECT_EQ(log::stale(v.root, "[1](q:Q5#r1c1)"), (std::vector<std::string>{"Q5"}));
    // Here the citation is a data-query attribute in a file named relative to the vault; a missing
    // file gives an empty list.
    v.write("deliverables/report.md", "<td data-query=\"Q5\">2</td>");
    EXPECT_EQ(log::stale_in_file(v.root, "deliverables/report.md"), (std::vector<std::string>{"Q5"}));
    EXPECT_TRUE(log::stale_in_file(v.root, "deliverables/missing.md").empty());
}

TEST(QueryLog, StaleReadsOnlyTheVaultsTablesAndNeverWaits) {
    // Each case cites Q1, whose one source is logged as "sources/t.csv" with the hash of "x\n1\n"
    // unless the case names another path; each source is read, if at all, only as a regular
    // table file below the vault, so every case answers at once, and as stale.
    struct Case {
        const char* name;
        const char* path;
        std::function<void(const std::filesystem::path& root)> make;
    };
    OutsideDir out;
    // This copy has exactly the logged hash. If a link to it were followed, Q1 would look current,
    // so the answer "stale" shows that it was not accepted.
    test_support::write_file(out.path / "t.csv", "x\n1\n");
    const Case cases[] = {
        {"a link to an endless device", "sources/t.csv",
         [](const auto& root) { std::filesystem::create_symlink("/dev/zero", root / "sources/t.csv"); }},
        {"a link to an outside copy", "sources/t.csv",
         [&](const auto& root) { std::filesystem::create_symlink(out.path / "t.csv", root / "sources/t.csv"); }},
        {"a folder behind a link", "sources/t.csv",
         [&](const auto& root) {
             // Removes only an empty folder, which sources still is here, to make room for the
             // link of the same name.
             std::filesystem::remove(root / "sources");
             std::filesystem::create_directory_symlink(out.path, root / "sources");
         }},
        {"a pipe", "sources/t.csv",
         [](const auto& root) { ASSERT_EQ(::mkfifo((root / "sources/t.csv").c_str(), 0600), 0); }},
        {"a device named by hand", "/dev/zero", [](const auto&) {}},
        {"an outside file named by hand", "../t.csv", [](const auto&) {}},
        {"a vault file that is not a table", "notes/t.csv.md",
         [](const auto& root) { test_support::write_file(root / "notes/t.csv.md", "x\n1\n"); }},
    };
    for (const auto& c : cases) {
        TempVault v;
        if (std::string_view(c.path).starts_with("sources/")) std::filesystem::create_directories(v.root / "sources");
        c.make(v.root);
        v.write(".vault/queries.jsonl", line("Q1", "2026-01-01T00:00:00.000Z",
                                             R"([{"table":"t","path":")" + std::string(c.path) +
                                                 R"(","hash":"5cb1a1ef92c35187232d20bbd698dfd5e1593d46"}])") +
                                            "\n");
        // Runs on a thread of its own so that a call stuck on a pipe or an endless device becomes
        // a failure after 20 seconds instead of hanging the test.
        auto got = std::async(std::launch::async, [&] { return log::stale(v.root, "[1](q:Q1#r1c1)"); });
        if (got.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Lets a call blocked on the pipe go, so the test can end.
            int fd = ::open((v.root / "sources/t.csv").c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << c.name << " did not answer";
            // Opening the writing end releases a reader waiting in open(), and closing it gives
            // that reader an end of file. With O_NONBLOCK this open fails at once if nobody is
            // reading.
            if (fd >= 0) ::close(fd);
            std::filesystem::remove_all(v.root / "sources");
        }
        EXPECT_EQ(got.get(), (std::vector<std::string>{"Q1"})) << c.name;
    }
    // The same file as a real table is current.
    TempVault v;
    // The counterpart to the cases above: same logged path and hash, so their staleness comes from
    // what the path leads to and not from a wrong hash.
    v.write("sources/t.csv", "x\n1\n");
    v.write(".vault/queries.jsonl",
            line("Q1", "2026-01-01T00:00:00.000Z",
                 R"([{"table":"t","path":"sources/t.csv","hash":"5cb1a1ef92c35187232d20bbd698dfd5e1593d46"}])") +
                "\n");
    EXPECT_TRUE(log::stale(v.root, "[1](q:Q1#r1c1)").empty());
}

TEST(QueryLog, PruneKeepsCitedNewAndLastLines) {
    TempVault v;
    // One millisecond apart on either side of the cutoff "2026-11": as text, the October time
    // sorts before it and the first moment of November after it.
    const std::string old = "2026-10-31T23:59:59.999Z", fresh = "2026-11-01T00:00:00.000Z";
    v.write(".vault/queries.jsonl", line("Q1", old) + "\r\n" + line("Q2", old) + "\n\n  \nbroken\n" +
                                        line("Q3", fresh) + "\n" + line("Q4", old) + "\n" + line("Q5", old) + "\n");
    auto removed = log::prune(v.root, "2026-11", {"Q2"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 2u);  // Q1 and Q4; Q2 is cited, Q5 is the last line
    // A rewrite drops blank lines but keeps the unreadable "broken" line, since its age can't be
    // told.
    EXPECT_EQ(v.read(".vault/queries.jsonl"),
              line("Q2", old) + "\nbroken\n" + line("Q3", fresh) + "\n" + line("Q5", old) + "\n");
    EXPECT_FALSE(std::filesystem::exists(v.root / ".vault/queries.jsonl.tmp"));

    // Nothing qualifies: the file is left as it is, blank lines included.
    const std::string untouched = line("Q1", fresh) + "\n\n" + line("Q2", old) + "\n";
    // Q1 is new and Q2, though old, is the last line, so there is nothing to remove.
    v.write(".vault/queries.jsonl", untouched);
    EXPECT_EQ(log::prune(v.root, "2026-11", {}), 0u);
    EXPECT_EQ(v.read(".vault/queries.jsonl"), untouched);

    // Every record old and uncited: only the last line stays.
    v.write(".vault/queries.jsonl", line("Q1", old) + "\n" + line("Q2", old) + "\n" + line("Q3", old) + "\n");
    EXPECT_EQ(log::prune(v.root, "2026-11", {}), 2u);
    EXPECT_EQ(v.read(".vault/queries.jsonl"), line("Q3", old) + "\n");

    std::filesystem::remove(v.root / ".vault/queries.jsonl");
    // A missing log is a success with nothing removed, not an error.
    EXPECT_EQ(log::prune(v.root, "2026-11", {}), 0u);
}

TEST(QueryLog, PruneWritesOnlyInsideTheVault) {
    OutsideDir out;
    const std::string old = "2026-10-31T23:59:59.999Z";
    // Both records are old and uncited, so Q1 can go and Q2 stays as the last line. Without a
    // removable record prune would have no reason to write and the cases would prove nothing.
    const std::string log_text = line("Q1", old) + "\n" + line("Q2", old) + "\n";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& root)> make;
    };
    const Case cases[] = {
        {"a link where the temporary file goes",
         [&](const auto& root) {
             std::filesystem::create_symlink(out.path / "mine.txt", root / ".vault/queries.jsonl.tmp");
         }},
        {"the log's folder behind a link",
         [&](const auto& root) {
             // The log moves outside before its folder is replaced, so a prune that followed the
             // link would find a real log with a record to remove.
             std::filesystem::rename(root / ".vault/queries.jsonl", out.path / "queries.jsonl");
             std::filesystem::remove_all(root / ".vault");
             std::filesystem::create_directory_symlink(out.path, root / ".vault");
         }},
    };
    for (const auto& c : cases) {
        test_support::write_file(out.path / "mine.txt", "mine\n");
        // Clears what an earlier case left, so the file exists below only if the current case put
        // it there. Whether prune succeeds is not checked, only what is on disk afterwards.
        std::filesystem::remove(out.path / "queries.jsonl");
        TempVault v;
        v.write(".vault/queries.jsonl", log_text);
        c.make(v.root);
        (void)log::prune(v.root, "2026-11", {});
        EXPECT_EQ(test_support::read_file(out.path / "mine.txt"), "mine\n") << c.name;
        if (std::filesystem::exists(out.path / "queries.jsonl")) {
            EXPECT_EQ(test_support::read_file(out.path / "queries.jsonl"), log_text) << c.name;
        }
        // If the temporary file's link were written through and then renamed over the log, the log
        // itself would become a link.
        EXPECT_FALSE(std::filesystem::is_symlink(v.root / ".vault/queries.jsonl")) << c.name;
    }
}

TEST(QueryLog, ARewriteOfTheSameSizeIsSeenWhateverItsModificationTime) {
    TempVault v;
    const auto path = v.root / ".vault/queries.jsonl";
    const std::string first = line("Q1", "2026-01-01T00:00:00.000Z");
    const std::string text = first + "\n" + line("Q2", "2026-01-01T00:00:00.000Z") + "\n";
    v.write(".vault/queries.jsonl", text);
    struct timespec old_times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    // The lookup before the rewrite matters: it gives the log a chance to remember where Q1 lies,
    // which the next lookup must not rely on.
    ASSERT_TRUE(log::find(v.root, "Q1"));
    // Same size and modification time; where Q1's record was, another one now starts a longer
    // line that is no record at all. Only the change time tells.
    const std::string other = line("Q1", "2026-02-02T00:00:00.000Z") + " x";
    // With records of L bytes the old text has 2L + 2. The new first line takes L + 2 and its line
    // end 1, the filler L - 2 and its line end 1, which is 2L + 2 again.
    v.write(".vault/queries.jsonl", other + "\n" + std::string(text.size() - other.size() - 2, 'y') + "\n");
    // Puts the modification time back. The change time can't be set this way; the kernel moves it
    // forward with each such call.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    // Reading only the first L bytes at Q1's old place would give a valid record from February;
    // the whole line ends in " x" and is not one.
    EXPECT_FALSE(log::find(v.root, "Q1"));
}

TEST(QueryLog, ALogLargerThanIsReadGetsNoNewRecord) {
    TempVault v;
    const auto path = v.root / ".vault/queries.jsonl";
    v.write(".vault/queries.jsonl", line("Q1", "2026-01-01T00:00:00.000Z") + "\n");
    // A sparse stretch of zero bytes past the indexed part.
    ASSERT_EQ(::truncate(path.c_str(), 200ll << 20), 0);
    // The file now measures 200 MB, above the 128 MB named in the message. Opening still works and
    // only recording is refused.
    auto log = QueryLog::open(v.root);
    auto rec = log.record("select 1", one_row());
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error(), log::too_large());
    EXPECT_TRUE(rec.error().message().starts_with("the query log .vault/queries.jsonl holds more than 128 MB"));
    // The limit stops new records, not lookups: Q1 lies at the start of the file and is still
    // found.
    EXPECT_TRUE(log::find(v.root, "Q1"));
}
