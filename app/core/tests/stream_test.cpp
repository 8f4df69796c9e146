/*
 * Checks how stream entries become JSON lines and are read back, and how the log spreads those
 * lines over one file per month under `.vault/stream`. The early tests work on single lines and
 * month strings. The later ones build a vault in a temporary folder, fill it through `append` or
 * by writing raw files, and then look at what is read, migrated, swept or cleared. An entry's own
 * time picks its month file, so the fixed dates in the test data decide the layout, and an entry
 * without a time falls back to the current month. Raw files are used where the content must be
 * something `append` would not write.
 */
#include "app_core/stream.hpp"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app_core/stream_views.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/events.hpp"

namespace fs = std::filesystem;
using namespace app_core;

namespace {

// The first seven characters of a timestamp are its year and month: 2025-02-10T00:00:00Z gives
// 2025-02.
std::string now_month() { return vault_core::events::now().substr(0, 7); }

}  // namespace

// Compares the written line as exact text, so key order counts as well as content, then parses
// that line and expects the same entry back. The cases show two treatments of absent values:
// `created`, `turn`, `filed_by`, `message` and `cost_usd` are written as null, while `edited`,
// `subagent` and `about` are left out when unset, false or empty.
TEST(StreamEntry, WritesEachKindWithItsKeyOrderAndNullRules) {
    struct Case {
        StreamEntry entry;
        const char* line;
    };
    const Case cases[] = {
        {NoteEntry{"N1", std::nullopt, "hi", {"ops"}, "user", std::nullopt},
         R"({"kind":"note","id":"N1","created":null,"text":"hi","topics":["ops"],"filed_by":"user"})"},
        {NoteEntry{"N1", "2025-01-02T03:04:05.006Z", "hi", {}, std::nullopt, "2025-01-03T00:00:00.000Z"},
         R"({"kind":"note","id":"N1","created":"2025-01-02T03:04:05.006Z","text":"hi","topics":[],"filed_by":null,"edited":"2025-01-03T00:00:00.000Z"})"},
        {RequestEntry{"R1", std::nullopt, "do it", std::nullopt, {}},
         R"({"kind":"request","id":"R1","created":null,"text":"do it","turn":null,"topics":[]})"},
        {AgentEntry{"T", "2025-01-01T00:00:00.000Z", "done"},
         R"({"kind":"agent","turn":"T","ts":"2025-01-01T00:00:00.000Z","text":"done"})"},
        {ActivityEntry{"T", "x", "Read", "Read a.md", false},
         R"({"kind":"activity","turn":"T","ts":"x","tool":"Read","label":"Read a.md"})"},
        {ActivityEntry{"T", "x", "Write", "Wrote b", true},
         R"({"kind":"activity","turn":"T","ts":"x","tool":"Write","label":"Wrote b","subagent":true})"},
        {TurnEndEntry{"T", "x", harness::Outcome::Completed, std::nullopt, {}, std::nullopt, {}},
         R"({"kind":"turn_end","turn":"T","ts":"x","outcome":"completed","message":null,"changes":[],"cost_usd":null})"},
        {TurnEndEntry{"T", "x", harness::Outcome::Failed, "boom", {{"a.md", "create"}}, 0.25, {"ops", "q3"}},
         R"({"kind":"turn_end","turn":"T","ts":"x","outcome":"failed","message":"boom","changes":[{"path":"a.md","op":"create"}],"cost_usd":0.25,"about":["ops","q3"]})"},
        {TurnEndEntry{
             "T", "x", harness::Outcome::Cancelled, std::nullopt, {}, std::numeric_limits<double>::infinity(), {}},
         R"({"kind":"turn_end","turn":"T","ts":"x","outcome":"cancelled","message":null,"changes":[],"cost_usd":null})"},
        {UndoEntry{"T", "x", true, {}}, R"({"kind":"undo","turn":"T","ts":"x","undone":true,"conflicts":[]})"},
        {ClearedEntry{"x", "2025-02", 3}, R"({"kind":"cleared","ts":"x","before":"2025-02","count":3})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_line(c.entry), c.line);
        auto back = parse_entry(c.line);
        ASSERT_TRUE(back) << c.line;
        // Infinity has no JSON form and is written as null, which reads back as no cost at all.
        // That entry can't equal its original, so only its text and the fact that it parses are
        // checked.
        if (auto* te = std::get_if<TurnEndEntry>(&c.entry); te && te->cost_usd && std::isinf(*te->cost_usd)) continue;
        EXPECT_EQ(*back, c.entry) << c.line;
    }
}

// Sets the border between tolerated and refused lines. Unknown extra keys and any key order pass.
// A missing required key, a wrong type, an unknown kind or outcome, a key repeated at any depth, a
// negative count, trailing text or a line cut short makes the whole line invalid, with no partial
// entry returned.
TEST(StreamEntry, ReadsStrictly) {
    struct Case {
        const char* line;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"topics":[],"text":"t","id":"R","kind":"request"})", true},  // any key order, kind anywhere
        {R"({"kind":"request","id":"R","text":"t","topics":[],"extra":{"x":1}})", true},
        {R"({"kind":"request","id":"R","text":"t"})", false},  // no topics
        {R"({"kind":"summary","id":"R","text":"t","topics":[]})", false},
        {R"({"kind":"request","id":"R","id":"S","text":"t","topics":[]})", false},  // key twice
        {R"({"kind":"agent","turn":"T","ts":"x","text":"a","meta":{"k":1,"k":2}})", false},
        {R"({"kind":"request","id":"R","text":5,"topics":[]})", false},
        {R"({"kind":"request","id":"R","text":"t","topics":[1]})", false},
        {R"({"kind":"turn_end","turn":"T","ts":"x","outcome":"done","changes":[]})", false},
        {R"({"kind":"turn_end","turn":"T","ts":"x","outcome":"completed","changes":[{"path":"a"}]})", false},
        {R"({"kind":"turn_end","turn":"T","ts":"x","outcome":"completed","changes":[],"cost_usd":2})", true},
        {R"({"kind":"activity","turn":"T","ts":"x","tool":"t","label":"l","subagent":"yes"})", false},
        {R"({"kind":"undo","turn":"T","ts":"x","conflicts":[]})", false},
        {R"({"kind":"cleared","ts":"x","before":"2025-01","count":-1})", false},
        {R"({"kind":"agent","turn":"T","ts":"x","text":"a"} {})", false},
        {R"({"kind":"agent","turn":"T","ts":"x","te)", false},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
         "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_entry(c.line).has_value(), c.accepted) << c.line;

    // Optional keys left out of a line take defaults: `about` is empty and `subagent` is false.
    // The cost is written here as the integer 2 and must still arrive as the double 2.0.
    auto defaults =
        parse_entry(R"({"kind":"turn_end","turn":"T","ts":"x","outcome":"completed","changes":[],"cost_usd":2})");
    EXPECT_EQ(std::get<TurnEndEntry>(*defaults).cost_usd, 2.0);
    EXPECT_TRUE(std::get<TurnEndEntry>(*defaults).about.empty());
    EXPECT_FALSE(
        std::get<ActivityEntry>(*parse_entry(R"({"kind":"activity","turn":"T","ts":"x","tool":"t","label":"l"})"))
            .subagent);
}

// Runs the parser on a thread of its own, because the stack size can be chosen only when a thread
// is created. A parser that recursed per level would overflow and crash the test program instead
// of failing an expectation.
TEST(StreamEntry, HostileLinesAreRejectedOnASmallStack) {
    // Readers run on threads with small stacks: nesting must not recurse per level.
    struct Run {
        // `pthread_create` takes a plain function pointer, so this is a static member that
        // captures nothing; the result goes out through the pointer argument.
        static void* body(void* ok) {
            std::string deep(100000, '[');
            std::string deep_obj;
            // Objects are nested as well as arrays, since a parser may handle the two on separate
            // paths. Neither string is ever closed.
            for (int i = 0; i < 100000; ++i) deep_obj += R"({"a":)";
            // Sixty balanced levels are well-formed JSON, unlike the two strings above, and must
            // still be refused because the result is not an entry. The last line tried has a valid
            // shape, but the bytes ff fe in its text are not valid UTF-8.
            std::string closed = std::string(60, '[') + std::string(60, ']');
            *static_cast<bool*>(ok) =
                !parse_entry(deep) && !parse_entry(deep_obj) && !parse_entry(closed) &&
                !parse_entry("{\"kind\":\"agent\",\"turn\":\"T\",\"ts\":\"x\",\"text\":\"\xff\xfe\"}");
            return nullptr;
        }
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 512 KiB shared by 100000 levels leaves about five bytes per level, less than any real call
    // frame needs, so recursion per level can't pass unnoticed.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    bool ok = false;
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, &Run::body, &ok), 0);
    // The thread writes to `ok` on this function's stack, so it has to be joined before `ok` is
    // read or goes out of scope.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(ok);
}

// `month` checks the shape only, not the range: 2024-13 is kept as it is, while an empty string or
// a wrong separator gives the current month.
TEST(StreamMonth, MonthAndLastMonth) {
    EXPECT_EQ(stream::month("2024-11-30T23:59:59.999Z"), "2024-11");
    EXPECT_EQ(stream::month("2024-13"), "2024-13");
    EXPECT_EQ(stream::month(""), now_month());
    EXPECT_EQ(stream::month("2024/11-01"), now_month());
    // `last_month` steps into the previous year when the month is 01 and also when it is 00. Parts
    // that aren't numbers count as zero, so abcd-xx becomes year 0, month 0, and ends as year -1,
    // month 12, printed as -001-12. Text after the month is ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"2025-01", "2024-12"}, {"2025-10", "2025-09"}, {"2025-03-15T00:00:00Z", "2025-02"},
        {"2025-00", "2024-12"}, {"0000-01", "-001-12"}, {"abcd-xx", "-001-12"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(stream::last_month(in), out) << in;
}

// Mixes appended entries with files written by hand, to show that a file's name alone decides
// whether it belongs to the log and where it comes in the order.
TEST(StreamLog, AppendsToTheEntrysMonthAndReadsMonthsInOrder) {
    test_support::TempDir tmp;
    StreamLog log(tmp.path());
    ASSERT_TRUE(log.append(RequestEntry{"R0", std::nullopt, "no time", "T0", {}}));
    ASSERT_TRUE(log.append(AgentEntry{"T1", "2024-11-05T10:00:00.000Z", "nov"}));
    ASSERT_TRUE(log.append(AgentEntry{"T2", "2024-12-05T10:00:00.000Z", "dec"}));
    // The request without `created` lands in the current month, written with null.
    EXPECT_NE(test_support::read_file(log.dir() / (now_month() + ".jsonl")).find(R"("created":null)"),
              std::string::npos);

    // Month 13 has the right shape, so its file is read and sorts after 2024-12. Its line ends in
    // CR LF, and the CR must not spoil the parse.
    test_support::write_file(log.dir() / "2024-13.jsonl",
                             "{\"kind\":\"agent\",\"turn\":\"T3\",\"ts\":\"x\",\"text\":\"13\"}\r\n");
    // This file and the next two each hold a valid entry under a name that doesn't fit: no month,
    // a one-digit month, and the wrong extension. If one of them were read, its text would show up
    // in the lists below.
    test_support::write_file(log.dir() / "notes.jsonl", R"({"kind":"agent","turn":"N","ts":"x","text":"not a month"})"
                                                        "\n");
    test_support::write_file(log.dir() / "2024-1.jsonl", R"({"kind":"agent","turn":"N","ts":"x","text":"short"})"
                                                         "\n");
    test_support::write_file(log.dir() / "2024-01.json", R"({"kind":"agent","turn":"N","ts":"x","text":"json"})"
                                                         "\n");

    std::vector<std::string> months;
    for (const auto& [m, p] : log.months()) months.push_back(m);
    // The names sort as text, which is also time order because year and month have fixed widths.
    // The current month comes last, after every 2024 name.
    EXPECT_EQ(months, (std::vector<std::string>{"2024-11", "2024-12", "2024-13", now_month()}));

    // Gives an agent entry by its text and any other entry by its kind, so the request without a
    // time appears as "request".
    auto texts = [](const std::vector<StreamEntry>& es) {
        std::vector<std::string> out;
        for (const auto& e : es)
            if (auto* a = std::get_if<AgentEntry>(&e))
                out.push_back(a->text);
            else
                out.push_back(std::string(kind_name(e)));
        return out;
    };
    // An empty start reads every month. A given start is included in the result: from 2024-12 the
    // December entry is still there and only the November one drops out.
    EXPECT_EQ(texts(log.entries_from("")), (std::vector<std::string>{"nov", "dec", "13", "request"}));
    EXPECT_EQ(texts(log.entries_from("2024-12")), (std::vector<std::string>{"dec", "13", "request"}));
}

// A rejected line costs only itself. Between the two good lines stand a request without topics, an
// empty line, an unknown kind, a repeated key and an unknown outcome; after them comes a line cut
// off without a newline, as an interrupted write would leave it.
TEST(StreamLog, SkipsRejectedLinesAndReadsTheRest) {
    test_support::TempDir tmp;
    StreamLog log(tmp.path());
    test_support::write_file(
        log.dir() / "2025-01.jsonl",
        R"({"kind":"request","id":"R1","created":"2025-01-01T00:00:00.000Z","text":"a","turn":"T1","topics":[]})"
        "\n"
        R"({"kind":"request","id":"R2","text":"missing topics"})"
        "\n"
        "\n"
        R"({"kind":"summary","text":"x"})"
        "\n"
        R"({"kind":"agent","turn":"T1","turn":"T2","ts":"x","text":"dup"})"
        "\n"
        R"({"kind":"turn_end","turn":"T1","ts":"x","outcome":"maybe","changes":[]})"
        "\n"
        R"({"kind":"agent","turn":"T1","ts":"x","text":"kept"})"
        "\n"
        R"({"kind":"agent","turn":"T1","ts":"x","te)");
    auto entries = log.entries_from("");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::get<RequestEntry>(entries[0]).id, "R1");
    EXPECT_EQ(std::get<AgentEntry>(entries[1]).text, "kept");
}

// Migration moves the lines of the single file `.vault/stream.jsonl` into month files. A line that
// can't be parsed is kept rather than dropped, and it goes where the line before it went.
TEST(StreamLog, MigratesTheLegacyLogLineByLine) {
    test_support::TempDir tmp;
    StreamLog log(tmp.path());
    EXPECT_TRUE(log.migrate());  // nothing to migrate
    // With no legacy file, migration succeeds and doesn't even create the stream folder.
    EXPECT_FALSE(fs::exists(log.dir()));

    const std::string bad_first = "not json at all";
    // The two spaces before "text" show whether the line is copied as it stands: parsing it and
    // writing it again would lose them.
    const std::string nov = R"({"kind":"agent","turn":"T1","ts":"2024-11-02T00:00:00.000Z",  "text":"spaced"})";
    const std::string bad_after = R"({"kind":"agent","broken")";
    const std::string dec =
        R"({"kind":"request","id":"R","created":"2024-12-01T00:00:00.000Z","text":"x","turn":null,"topics":[]})";
    // The lines that are blank or hold only spaces are dropped, and so is the CR after the
    // November line.
    test_support::write_file(tmp.path() / ".vault" / "stream.jsonl",
                             bad_first + "\n   \n" + nov + "\r\n" + bad_after + "\n\n" + dec + "\n");
    // An existing month file is appended to.
    test_support::write_file(
        log.dir() / "2024-12.jsonl",
        "{\"kind\":\"cleared\",\"ts\":\"2024-12-01T00:00:00.000Z\",\"before\":\"2024-10\",\"count\":1}\n");

    ASSERT_TRUE(log.migrate());
    EXPECT_FALSE(fs::exists(tmp.path() / ".vault" / "stream.jsonl"));
    // The unreadable first line has no dated line before it to follow, so it lands in the current
    // month.
    EXPECT_EQ(test_support::read_file(log.dir() / (now_month() + ".jsonl")), bad_first + "\n");
    // The second unreadable line follows the November entry into its file, which keeps the two
    // next to each other as they were.
    EXPECT_EQ(test_support::read_file(log.dir() / "2024-11.jsonl"), nov + "\n" + bad_after + "\n");
    EXPECT_EQ(
        test_support::read_file(log.dir() / "2024-12.jsonl"),
        "{\"kind\":\"cleared\",\"ts\":\"2024-12-01T00:00:00.000Z\",\"before\":\"2024-10\",\"count\":1}\n" + dec + "\n");
}

// What the agent may put in the log's place: the append is refused with a sentence, never
// lands outside the vault and never waits on a pipe.
TEST(StreamLog, AnAppendNeverLeavesTheLogNorWaitsOnAPipe) {
    // Three obstacles, each placed before the append: the month file is a link to a file outside,
    // the stream folder itself is a link to an outside folder, and the month file is a FIFO.
    // Opening a FIFO for writing normally blocks until a reader appears, so a wrong open would
    // hang the test.
    const std::function<void(const fs::path& root, const fs::path& outside)> placed[] = {
        [](const fs::path& root, const fs::path& outside) {
            fs::create_directories(root / ".vault" / "stream");
            fs::create_symlink(outside / "month.txt", root / ".vault" / "stream" / "2025-01.jsonl");
        },
        [](const fs::path& root, const fs::path& outside) {
            fs::create_directories(root / ".vault");
            fs::create_symlink(outside, root / ".vault" / "stream");
        },
        [](const fs::path& root, const fs::path&) {
            fs::create_directories(root / ".vault" / "stream");
            ASSERT_EQ(::mkfifo((root / ".vault" / "stream" / "2025-01.jsonl").c_str(), 0644), 0);
        },
    };
    for (std::size_t i = 0; i < std::size(placed); ++i) {
        test_support::TempDir tmp;
        // The vault and the outside folder are siblings in one temporary folder, so the links
        // really lead out of the vault and both are removed together.
        const fs::path root = tmp.path() / "vault", outside = tmp.path() / "outside";
        test_support::write_file(outside / "month.txt", "keep\n");
        placed[i](root, outside);
        StreamLog log(root);
        auto appended = log.append(AgentEntry{"T", "2025-01-02T00:00:00.000Z", "x"});
        ASSERT_FALSE(appended) << i;
        // The error must name the month file even when the folder above it is the real obstacle.
        EXPECT_NE(appended.error().find("2025-01.jsonl"), std::string::npos) << appended.error();
        EXPECT_EQ(test_support::read_file(outside / "month.txt"), "keep\n") << i;
        // Covers the linked folder: following that link would create a new month file outside and
        // leave `month.txt` untouched, which the previous check would miss.
        EXPECT_FALSE(fs::exists(outside / "2025-01.jsonl")) << i;
    }
}

// The legacy file may go only after its lines have been stored. If it were removed after a failed
// append, those lines would be lost.
TEST(StreamLog, MigrationKeepsTheLegacyFileWhenAnAppendFails) {
    test_support::TempDir tmp;
    StreamLog log(tmp.path());
    test_support::write_file(tmp.path() / ".vault" / "stream.jsonl",
                             R"({"kind":"agent","turn":"T","ts":"2024-11-02T00:00:00.000Z","text":"a"})"
                             "\n");
    test_support::write_file(log.dir() / "2024-11.jsonl" / "blocker", "");  // a folder where the month file should be
    EXPECT_FALSE(log.migrate());
    EXPECT_TRUE(fs::exists(tmp.path() / ".vault" / "stream.jsonl"));
}

// The cut lies at the month before the given time. For a time in 2025-03 that is 2025-02, so
// December and January go while February and March stay.
TEST(StreamLog, ClearOldCountsRequestsAndWritesClearedOnlyAboveZero) {
    test_support::TempDir tmp;
    StreamLog log(tmp.path());
    const std::string req = R"({"kind":"request","id":"R","created":null,"text":"x","turn":null,"topics":[]})";
    // Inside the text the quotes are escaped, so the bytes `"kind":"request"` never appear in this
    // line, although the unescaped text contains them.
    const std::string agent = R"({"kind":"agent","turn":"T","ts":"x","text":"say \"kind\":\"request\" here"})";
    test_support::write_file(log.dir() / "2024-12.jsonl", req + "\n" + req + "\n");
    test_support::write_file(log.dir() / "2025-01.jsonl", req + "\r\n" + agent + "\n" +
                                                              R"({"kind":"agent"})"
                                                              "\n");
    test_support::write_file(log.dir() / "2025-02.jsonl", req + "\n");
    test_support::write_file(log.dir() / "2025-03.jsonl", req + "\n");

    auto cleared = log.clear_old("2025-03-10T12:00:00.000Z");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->before, "2025-02");
    // December gives two requests and January one, whose line ends in CR LF. The incomplete agent
    // line in January neither counts nor stops the clearing.
    EXPECT_EQ(cleared->count, 3u);  // the agent line quotes the text with escapes, so it does not count
    EXPECT_FALSE(fs::exists(log.dir() / "2024-12.jsonl"));
    EXPECT_FALSE(fs::exists(log.dir() / "2025-01.jsonl"));
    EXPECT_EQ(test_support::read_file(log.dir() / "2025-02.jsonl"), req + "\n");
    // The record of the clearing is appended to the month of the given time, after what that file
    // already holds.
    EXPECT_EQ(test_support::read_file(log.dir() / "2025-03.jsonl"),
              req + "\n" +
                  R"({"kind":"cleared","ts":"2025-03-10T12:00:00.000Z","before":"2025-02","count":3})"
                  "\n");

    auto again = log.clear_old("2025-03-11T00:00:00.000Z");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->count, 0u);
    EXPECT_EQ(log.entries_from("2025-03").size(), 2u);  // nothing appended for zero
}

// Looks up the newest request that names a topic, together with the last agent text of that
// request's turn, if there is one.
TEST(StreamLog, LatestForTopic) {
    test_support::TempDir tmp;
    StreamLog log(tmp.path());
    // The conditional yields a copy of the first topic, so moving from it leaves `topics` whole.
    // The fields in braces are evaluated left to right, which is why the text can still use
    // `topics` before the last field moves it away.
    auto req = [](std::string id, std::string created, std::optional<std::string> turn,
                  std::vector<std::string> topics) {
        return RequestEntry{std::move(id), std::move(created),
                            "ask " + std::move(topics.empty() ? std::string() : topics[0]), std::move(turn),
                            std::move(topics)};
    };
    ASSERT_TRUE(log.append(req("R1", "2025-01-10T00:00:00.000Z", "T1", {"q3"})));
    ASSERT_TRUE(log.append(AgentEntry{"T1", "2025-01-10T00:00:01.000Z", "first"}));
    ASSERT_TRUE(log.append(req("R2", "2025-01-31T23:59:00.000Z", "T2", {"ops", "q3"})));
    ASSERT_TRUE(log.append(AgentEntry{"T2", "2025-01-31T23:59:30.000Z", "early"}));
    ASSERT_TRUE(log.append(AgentEntry{"T2", "2025-02-01T00:00:10.000Z", "across the month"}));
    ASSERT_TRUE(log.append(req("R3", "2025-02-02T00:00:00.000Z", std::nullopt, {"solo"})));
    ASSERT_TRUE(log.append(req("R4", "2025-02-03T00:00:00.000Z", "T4", {"quiet"})));
    ASSERT_TRUE(log.append(ActivityEntry{"T4", "2025-02-03T00:00:01.000Z", "Read", "Read a", false}));

    auto q3 = log.latest_for_topic("q3");
    ASSERT_TRUE(q3);
    EXPECT_EQ(q3->first.id, "R2");
    // The reply is found by turn and not by month: R2 was asked on the last evening of January,
    // and the later of its two replies is in the February file.
    EXPECT_EQ(q3->second, "across the month");
    auto solo = log.latest_for_topic("solo");
    ASSERT_TRUE(solo);
    // R3 has no turn, so no reply can belong to it. The lookup still succeeds, with the second
    // half empty.
    EXPECT_FALSE(solo->second);
    auto quiet = log.latest_for_topic("quiet");
    ASSERT_TRUE(quiet);
    // Turn T4 has only an activity entry, which doesn't count as a reply.
    EXPECT_FALSE(quiet->second);
    // Topics are compared with case, so Q3 doesn't find q3.
    EXPECT_FALSE(log.latest_for_topic("Q3"));
    EXPECT_FALSE(log.latest_for_topic("none"));
}

// A file is swept when it ends in `.jsonl` and its name is not a month of the form 2025-01. The
// text file is left alone, and 2025-1 counts as a stray because its month has one digit.
TEST(StreamLog, SweepRemovesOnlyStrayLogFiles) {
    test_support::TempDir tmp;
    const fs::path dir = tmp.path() / ".vault" / "stream";
    for (auto name : {"stream.jsonl", "backup.jsonl", "2025-01.jsonl", "notes.txt", "2025-1.jsonl"})
        test_support::write_file(dir / name, "x\n");
    auto removed = stream::sweep_stream_log(tmp.path());
    // Folder listings come in no fixed order, so the names are sorted before the comparison.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"2025-1.jsonl", "backup.jsonl", "stream.jsonl"}));
    EXPECT_TRUE(fs::exists(dir / "2025-01.jsonl"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(stream::sweep_stream_log(tmp.path() / "missing").empty());
}

// Uses processes rather than threads, so that nothing held in memory can keep the two writers
// apart.
TEST(StreamLog, TwoProcessesAppendingNeverInterleaveInsideALine) {
    test_support::TempDir tmp;
    const fs::path root = tmp.path();
    const std::string filler(3000, 'x');  // long lines make a torn write visible
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = ::fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            // Each child builds its own log object on the shared folder. It reports through its
            // exit status, as a failed expectation in a child would not reach the parent's
            // results.
            StreamLog log(root);
            for (int i = 0; i < 1000; ++i) {
                AgentEntry e{"P" + std::to_string(k) + "-" + std::to_string(i), "2025-05-01T00:00:00.000Z", filler};
                // `_exit` skips destructors and exit handlers. A normal return from the test would
                // run the `TempDir` destructor in the child, while the other process is still
                // using the folder.
                if (!log.append(e)) ::_exit(1);
            }
            ::_exit(0);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = test_support::read_file(root / ".vault" / "stream" / "2025-05.jsonl");
    // Two writers with 1000 lines each make 2000 newlines. The count alone would not show two
    // lines mixed together, so every line must also parse.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000);
    auto entries = StreamLog(root).entries_from("");
    ASSERT_EQ(entries.size(), 2000u);
    std::set<std::string> turns;
    for (const auto& e : entries) turns.insert(std::get<AgentEntry>(e).turn);
    // Turns run from P0-0 to P1-999 without repeats, so 2000 different ones mean that no entry was
    // lost or written twice.
    EXPECT_EQ(turns.size(), 2000u);
}

// The agent can put anything under .vault/stream: a month named file that is a link (to a file
// outside, to /dev/zero) or a FIFO is passed over at once, never read through or waited on.
TEST(StreamLog, OnlyRegularMonthFilesAreRead) {
    test_support::TempDir tmp;
    const fs::path root = tmp.path() / "vault";
    StreamLog log(root);
    ASSERT_TRUE(log.append(AgentEntry{"T1", "2024-11-05T10:00:00.000Z", "kept cites q:Q1"}));
    test_support::write_file(tmp.path() / "outside.jsonl",
                             R"({"kind":"agent","turn":"X","ts":"2024-10-01T00:00:00.000Z","text":"outside q:Q9"})"
                             "\n");
    struct Case {
        const char* month;
        std::function<void(const fs::path&)> make;
    };
    // The months are all earlier than the genuine 2024-11 file, so anything read from them would
    // come first in the listing. The log is shared, so each case adds its obstacle to those
    // already placed.
    const Case cases[] = {
        {"2024-10", [&](const fs::path& p) { fs::create_symlink(tmp.path() / "outside.jsonl", p); }},
        {"2024-09", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"2024-08", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        c.make(log.dir() / (std::string(c.month) + ".jsonl"));
        auto entries = log.entries_from("");
        // The first case alone shows a read through the link; stop there before the others.
        ASSERT_EQ(entries.size(), 1u) << c.month;
        EXPECT_EQ(std::get<AgentEntry>(entries[0]).text, "kept cites q:Q1") << c.month;
        // The search for cited queries reads the log too: Q9 stands only in the file outside and
        // must not be found.
        EXPECT_EQ(stream::cited_queries(root), std::vector<std::string>{"Q1"}) << c.month;
    }
    // Clearing is stricter than reading: it fails on such a file instead of passing over it. All
    // these months are old enough to be cleared, and the error names the earliest of them,
    // 2024-08.
    auto cleared = log.clear_old("2025-03-15T12:00:00.000Z");
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), ".vault/stream/2024-08.jsonl isn\u2019t a regular file, so it isn\u2019t read.");
}

// A heavy month is ordinary use: past the read limit its newest entries are shown, and the month
// is still cleared whole, its requests counted.
TEST(StreamLog, AMonthLargerThanTheReadLimitIsReadNewestFirstAndCleared) {
    test_support::TempDir tmp;
    const fs::path root = tmp.path() / "vault";
    StreamLog log(root);
    ASSERT_TRUE(log.append(RequestEntry{"R1", "2025-03-01T10:00:00.000Z", "first", "T1", {"plans"}}));
    const std::string big(1 << 20, 'x');
    // The `<=` writes one entry more than the limit holds: for a limit of N MiB that is N + 1
    // texts of 1 MiB each, so the file exceeds the limit whatever its value.
    for (std::size_t i = 0; i <= kMonthLimit / big.size(); ++i)
        ASSERT_TRUE(log.append(AgentEntry{"T1", "2025-03-01T10:00:01.000Z", big}));
    ASSERT_TRUE(log.append(RequestEntry{"R2", "2025-03-02T10:00:00.000Z", "newest", "T2", {"plans"}}));
    ASSERT_TRUE(log.append(AgentEntry{"T2", "2025-03-02T10:00:05.000Z", "done"}));
    ASSERT_GT(fs::file_size(log.dir() / "2025-03.jsonl"), kMonthLimit);

    auto entries = log.entries_from("2025-03");
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(std::get<RequestEntry>(entries[entries.size() - 2]).id, "R2");
    EXPECT_EQ(std::get<AgentEntry>(entries.back()).text, "done");
    for (const auto& e : entries) {  // no entry cut in two where the newest part begins
        // An entry that straddles the start of the part being read must be left out whole, so a T1
        // reply that is listed has its full length.
        if (auto* a = std::get_if<AgentEntry>(&e); a && a->turn == "T1") {
            EXPECT_EQ(a->text.size(), big.size());
        }
    }
    auto latest = log.latest_for_topic("plans");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->first.id, "R2");
    EXPECT_EQ(latest->second, "done");

    auto cleared = log.clear_old("2025-05-15T12:00:00.000Z");
    ASSERT_TRUE(cleared) << cleared.error();
    // R1 stands at the very start of the file, before the part that is listed. A count of two
    // shows that clearing goes through the whole file.
    EXPECT_EQ(cleared->count, 2u);
    EXPECT_FALSE(fs::exists(log.dir() / "2025-03.jsonl"));
}
