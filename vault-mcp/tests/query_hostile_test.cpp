// The query engine in a vault the agent made hostile: what it opens is what it listed, a pipe
// never blocks it, and every step stays within the call's limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stop_token>
#include <tuple>

#include "hostile_fs.hpp"
#include "query/confine.hpp"
#include "temp_vault.hpp"
#include "vault_mcp/query.hpp"

using namespace vault_mcp;
namespace fs = std::filesystem;

namespace {

// What a call gave, as text to look into: the reply or the error sentence.
template <class T>
std::string text_of(const std::expected<T, QueryError>& r) {
    if (!r) return "error: " + r.error().message();
    if constexpr (std::is_same_v<T, QueryResult>)
        return to_json(*r).dump();
    else if constexpr (std::is_same_v<T, query::Scan>) {
        std::string out;
        for (const auto& s : r->sources) out += to_json(s).dump();
        for (const auto& u : r->unreadable) out += u.dump();
        return out;
    } else
        return r->dump();
}

}  // namespace

TEST(QueryHostile, ANameThatIsNotUtf8IsLeftOutAndItsLossySpellingNeverOpened) {
    TempVault v;
    OutsideDir outside;
    test_support::write_file(outside.path / "secret.csv", "a\nsecret_outside\n");
    hostile::lossy_pair(v.root / "sources", "x", ".csv", "a\ninside\n", outside.path / "secret.csv");
    v.write("sources/plain.csv", "a\nplain\n");
    struct Case {
        const char* name;
        std::function<std::string()> call;
    };
    const Case cases[] = {
        {"query_table", [&] { return text_of(query::run(v.root, "SELECT * FROM x")); }},
        {"query_table of all", [&] { return text_of(query::run(v.root, "SELECT * FROM plain")); }},
        {"describe_table", [&] { return text_of(query::describe(v.root, std::nullopt)); }},
        {"describe_table x", [&] { return text_of(query::describe(v.root, std::string("x"))); }},
        {"scan with hashes", [&] { return text_of(query::scan(v.root)); }},
    };
    for (const auto& c : cases) {
        const std::string got = c.call();
        EXPECT_EQ(got.find("secret_outside"), std::string::npos) << c.name << ": " << got;
        EXPECT_EQ(got.find(R"("path":"sources/x\uFFFD.csv","table")"), std::string::npos) << c.name << ": " << got;
    }
    // The file left out is named in the table list, with why.
    auto listed = query::describe(v.root, std::nullopt);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_TRUE(listed->back() == common::json({{"error", kNotUtf8Sentence}, {"path", "sources/x\uFFFD.csv"}}))
        << listed->dump();
}

TEST(QueryHostile, APipeWhereATableIsExpectedIsRefusedWithoutWaiting) {
    TempVault v;
    // Listed by its lossy spelling, the pipe beside a regular file used to be hashed; named
    // directly, it is opened for the table.
    v.write("sources/" + hostile::raw("p", ".csv"), "a\n1\n");
    const fs::path beside = v.root / "sources" / hostile::lossy("p", ".csv");
    const fs::path csv = v.root / "sources/q.csv";
    const fs::path book = v.root / "sources/w.xlsx";
    for (const auto& p : {beside, csv, book}) hostile::fifo(p);
    const std::vector<fs::path> pipes{beside, csv, book};
    struct Case {
        const char* name;
        std::function<std::string()> call;
        const char* expected;  // the start of the reply or error
    };
    const Case cases[] = {
        {"SELECT 1", [&] { return text_of(query::run(v.root, "SELECT 1 AS one")); }, R"({"columns":["one"])"},
        {"describe_table", [&] { return text_of(query::describe(v.root, std::string("p"))); }, "error: no table \"p\""},
        {"a CSV table that is a pipe",
         [&] {
             auto db = query::open(v.root, {Source{"q", "sources/q.csv", "", std::nullopt, false}});
             return db ? text_of(query::fetch(*db, "SELECT * FROM q"))
                       : text_of<QueryResult>(std::unexpected(db.error()));
         },
         "error: sources/q.csv is not a regular file."},
        {"a sheet that is a pipe",
         [&] {
             auto db = query::open(v.root, {Source{"w_s", "sources/w.xlsx", "", std::string("S"), false}});
             return db ? text_of(query::fetch(*db, "SELECT * FROM w_s"))
                       : text_of<QueryResult>(std::unexpected(db.error()));
         },
         "error: sources/w.xlsx is not a regular file."},
    };
    hostile::expect_answers(cases, pipes);
}

TEST(QueryHostile, HashingAHugeFileStopsAtTheCallsLimits) {
    TempVault v;
    // A sparse file: no disk, but reading and hashing all of it would take minutes.
    fs::create_directories(v.root / "sources");
    const int fd = ::open((v.root / "sources/huge.csv").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 16ll << 30), 0);
    ::close(fd);
    v.write("sources/t.csv", "a\n1\n");
    // Only what a query reads is hashed: the huge file beside the table costs it nothing.
    for (const char* sql : {"SELECT 1", "SELECT a FROM t"}) {
        auto quick = query::run(v.root, sql, {{}, std::chrono::seconds(5)});
        ASSERT_TRUE(quick) << sql << ": " << quick.error().message();
    }
    std::stop_source stopped;
    stopped.request_stop();
    struct Case {
        const char* name;
        query::Limits limits;
        const char* expected;
    };
    const Case cases[] = {
        {"time limit", {{}, std::chrono::milliseconds(300)}, "the query took longer than"},
        {"server stop", {stopped.get_token(), std::chrono::seconds(60)}, "the query was stopped"},
    };
    for (const auto& c : cases) {
        auto ran = query::run(v.root, "SELECT count(*) FROM huge", c.limits);
        ASSERT_FALSE(ran) << c.name;
        EXPECT_TRUE(ran.error().message().starts_with(c.expected)) << c.name << ": " << ran.error().message();
        auto scanned = query::scan(v.root, c.limits);
        ASSERT_FALSE(scanned) << c.name;
        EXPECT_TRUE(scanned.error().message().starts_with(c.expected)) << c.name << ": " << scanned.error().message();
    }
}

TEST(QueryHostile, TheLockedDatabaseReadsNoOtherDescriptorOfTheProcess) {
    TempVault v;
    v.write("sources/t.csv", "a\nmine\n");
    // Some other files held open by the process meanwhile: none of them may be read.
    std::vector<int> held;
    for (int i = 0; i < 40; ++i) held.push_back(::open("/etc/passwd", O_RDONLY | O_CLOEXEC));
    auto db = query::open(v.root, {Source{"t", "sources/t.csv", "", std::nullopt, false}});
    ASSERT_TRUE(db) << db.error().message();
    int readable = 0;
    for (int fd = 0; fd < 200; ++fd) {
        auto r = query::fetch(*db, "SELECT content FROM read_text('/proc/self/fd/" + std::to_string(fd) + "')");
        if (!r) continue;
        ++readable;
        EXPECT_EQ(to_json(*r)["rows"][0][0], "a\nmine\n") << fd;
    }
    EXPECT_LE(readable, 1);
    for (int fd : held) ::close(fd);
}

TEST(QueryHostile, AGlobInTheAgentsOwnReadReachesNoSiblingFile) {
    TempVault v;
    v.write("sources/q?.csv", "a\nmine\n");
    v.write("sources/qa.csv", "a\nsibling\n");
    v.write("sources/q[1].csv", "a\nbracket\n");
    auto db = query::open(v.root, {Source{"q", "sources/q?.csv", "", std::nullopt, false}});
    ASSERT_TRUE(db) << db.error().message();
    auto own = query::fetch(*db, "SELECT a FROM q");
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ(to_json(*own)["rows"][0][0], "mine");
    const std::string dir = (v.root / "sources").string();
    for (const std::string& path : {dir + "/q?.csv", dir + "/q*.csv", dir + "/q[a].csv", dir + "/*.csv",
                                    std::string("/proc/self/fd/*"), std::string("/proc/self/fd/[0-9]*")}) {
        for (const char* reader : {"read_csv", "read_text"}) {
            const auto r = query::fetch(*db, std::string("SELECT * FROM ") + reader + "('" + path + "')");
            const std::string seen = text_of(r);
            EXPECT_EQ(seen.find("sibling"), std::string::npos) << reader << " " << path << ": " << seen;
            EXPECT_EQ(seen.find("bracket"), std::string::npos) << reader << " " << path << ": " << seen;
        }
    }
}

// The agent's SQL reads no file but its tables, however the path is spelled: DuckDB's own check
// folds ".." before the kernel follows the links the agent made, and a path can be built by
// string functions. Every read is refused with a sentence, within the call's limit, and no
// error shows a descriptor.
TEST(QueryHostile, TheAgentsSqlReadsNoFileButItsTables) {
    TempVault v;
    OutsideDir outside;
    v.write("sources/t.csv", "a\nmine\n");
    test_support::write_file(outside.path / "secret.txt", "secret_outside\n");
    // Through `lnk/..`, the kernel lands in `fd/` of the link's far side: a folder outside of
    // files, and one in the vault of pipes, under every descriptor number.
    const std::string vault = v.root.string();
    const std::size_t up = static_cast<std::size_t>(std::distance(v.root.begin(), v.root.end())) + 2;
    std::string down;
    for (std::size_t i = 0; i < up; ++i) down += "/d";
    for (const auto& [far, link, pipes] : {std::tuple{outside.path / "files", "files", false},
                                           std::tuple{v.root / "sources/pipe_tree", "pipes", true}}) {
        fs::create_directories(far.string() + down);
        fs::create_directories(far / "fd");
        for (int n = 0; n < 16; ++n) {
            const fs::path entry = far / "fd" / std::to_string(n);
            if (pipes)
                hostile::fifo(entry);
            else
                fs::create_symlink(n % 2 ? fs::path("/etc/passwd") : outside.path / "secret.txt", entry);
        }
        fs::create_symlink(far.string() + down, v.root / "sources" / link);
    }
    auto shaped = [&](const char* link, int n) {
        std::string p = "/proc/self/root" + vault + "/sources/" + link;
        for (std::size_t i = 0; i < up; ++i) p += "/..";
        return p + "/fd/" + std::to_string(n);
    };
    std::vector<std::string> sqls;
    for (int n = 0; n < 16; ++n) {
        sqls.push_back("SELECT content FROM read_text('" + shaped("files", n) + "'), t");
        sqls.push_back("SELECT * FROM read_csv('" + shaped("pipes", n) + "'), t");
    }
    for (const std::string& file : {std::string("/etc/passwd"), (outside.path / "secret.txt").string()}) {
        for (const char* reader : {"read_text", "read_csv", "read_blob", "glob"})
            sqls.push_back(std::string("SELECT * FROM ") + reader + "('" + file + "'), t");
        // Built from pieces, the path never appears in the statement.
        const auto cut = file.size() / 2;
        sqls.push_back("SELECT * FROM read_text(concat('" + file.substr(0, cut) + "', '" + file.substr(cut) + "')), t");
    }
    // In a fork of this process, and as the application's own query mode.
    for (const auto& program : {std::optional<fs::path>(), std::optional<fs::path>(LODEX_EXE)}) {
        query::set_query_program(program);
        auto own = query::run(v.root, "SELECT a FROM t");
        ASSERT_TRUE(own) << own.error().message();
        EXPECT_EQ(to_json(*own)["rows"][0][0], "mine");
        for (const auto& sql : sqls) {
            // Refused, never the file's content, a descriptor's name or the time limit.
            auto r = query::run(v.root, sql, {{}, std::chrono::seconds(20)});
            EXPECT_EQ(text_of(r), "error: " + std::string(query::kFileRefusedSentence)) << sql;
        }
    }
    query::set_query_program(std::nullopt);
}

// DuckDB's errors name a table's file by its vault path, never by the descriptor it was read
// through.
TEST(QueryHostile, ErrorsNameTheTablesVaultPath) {
    TempVault v;
    v.write("sources/long.csv", "a\n" + std::string(3 << 20, 'x') + "\n");
    auto r = query::run(v.root, "SELECT * FROM long");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("sources/long.csv"), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().find("/proc/self/fd"), std::string::npos) << r.error().message();
}

// Below DuckDB: a process confined to its table files opens those and nothing else, however the
// path is spelled, and nothing at all once confined further.
TEST(QueryHostile, AConfinedProcessOpensOnlyItsTableFiles) {
    if (!query::kernel_confines()) GTEST_SKIP() << "this kernel has no Landlock";
    TempVault v;
    OutsideDir outside;
    v.write("sources/t.csv", "a\nmine\n");
    v.write("sources/other.csv", "a\nother\n");
    test_support::write_file(outside.path / "secret.txt", "secret_outside\n");
    fs::create_symlink(outside.path, v.root / "sources/lnk");
    const std::string table = (v.root / "sources/t.csv").string();
    struct Case {
        std::string path;
        bool first;  // readable while confined to the table file
    };
    std::vector<Case> cases = {
        {table, true},
        {(v.root / "sources/other.csv").string(), false},
        {(v.root / "sources/lnk/secret.txt").string(), false},
        {"/proc/self/root" + (outside.path / "secret.txt").string(), false},
        {"/etc/passwd", false},
        {v.root.string(), false},
    };
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
        cases.push_back({"/proc/self/fd/" + std::to_string(fd), true});
        auto opens = [](const std::string& path) {
            const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (f >= 0) ::close(f);
            return f >= 0;
        };
        int wrong = 0;
        auto expect = [&](const std::string& path, bool readable, const char* when) {
            if (opens(path) == readable) return;
            std::fprintf(stderr, "%s: %s %s\n", when, path.c_str(), readable ? "not opened" : "opened");
            ++wrong;
        };
        if (!query::confine_to(std::span<const int>(&fd, 1))) ::_exit(100);
        for (const auto& c : cases) expect(c.path, c.first, "confined to the table");
        if (!query::confine_to({})) ::_exit(101);
        for (const auto& c : cases) expect(c.path, false, "confined to nothing");
        // What is already open stays readable.
        char c = 0;
        if (::pread(fd, &c, 1, 0) != 1 || c != 'a') ++wrong;
        ::_exit(wrong == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
