/*
 * Pins the text form of an event and what the log does to its file on disk. An event becomes one
 * JSON line through to_line and comes back through parse_line, and the log tests build their
 * expected text with to_line, so only the literal strings in JsonForms catch a change of format.
 * The log tests work in temporary folders, where they put damaged lines, links or a pipe in the
 * log's way and then compare the bytes left behind.
 */
#include "vault_core/events.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "common/fs.hpp"
#include "test_support/temp_dir.hpp"

using namespace vault_core;
using namespace vault_core::events;

// The milliseconds are padded to three digits, so 7 becomes .007. With the fixed width of 24
// characters, the point at index 19, timestamps sort as plain text in time order.
TEST(Events, TimestampForm) {
    EXPECT_EQ(format_ms(1'790'000'000'000), "2026-09-21T14:13:20.000Z");
    EXPECT_EQ(format_ms(1'790'000'000'007), "2026-09-21T14:13:20.007Z");
    auto n = now();
    EXPECT_EQ(n.size(), 24u);
    EXPECT_EQ(n.back(), 'Z');
    EXPECT_EQ(n[19], '.');
}

TEST(Events, JsonForms) {
    Event e{"2026-10-01T00:00:00.000Z", Actor::app(), Op::Create, std::nullopt, "a.md", std::nullopt, std::nullopt};
    // Empty optional fields are left out of the line; the exception is an agent's tool_use_id,
    // written as null further down.
    EXPECT_EQ(to_line(e), R"({"ts":"2026-10-01T00:00:00.000Z","actor":{"kind":"app"},"op":"create","path":"a.md"})");
    e.actor = Actor::agent("S", "T", std::nullopt);
    e.via = Via::Bash;
    e.id = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
    e.snapshot = std::string(40, 'a');
    e.path = "d\xC3\xA9j\xC3\xA0.md";
    auto line = to_line(e);
    EXPECT_EQ(
        line,
        R"({"ts":"2026-10-01T00:00:00.000Z","actor":{"kind":"agent","session":"S","turn":"T","tool_use_id":null},"op":"create","via":"bash","path":"d)"
        "\xC3\xA9j\xC3\xA0"
        R"(.md","id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","snapshot":")" +
            std::string(40, 'a') + "\"}");
    EXPECT_EQ(parse_line(line), e);
    // One bad part rejects the whole line: an unknown actor kind, an unknown op, an agent without
    // a session, a missing ts, and an empty line.
    for (const char* bad : {R"({"ts":"x","actor":{"kind":"robot"},"op":"create","path":"a"})",
                            R"({"ts":"x","actor":{"kind":"app"},"op":"rename","path":"a"})",
                            R"({"ts":"x","actor":{"kind":"agent","turn":"T"},"op":"create","path":"a"})",
                            R"({"actor":{"kind":"app"},"op":"create","path":"a"})", ""})
        EXPECT_EQ(parse_line(bad), std::nullopt) << bad;
}

TEST(EventLog, AppendReadToleratesCutLineAndRetainByMonth) {
    test_support::TempDir d;
    EventLog log(d.path() / "events.jsonl");
    ASSERT_TRUE(log.append({}));
    EXPECT_FALSE(std::filesystem::exists(log.path()));

    auto ev = [](const char* ts) {
        return Event{ts, Actor::external(), Op::Modify, std::nullopt, "a.md", std::nullopt, std::nullopt};
    };
    // Two events one millisecond apart, on either side of the month's end.
    ASSERT_TRUE(log.append({ev("2026-09-30T23:59:59.999Z"), ev("2026-10-01T00:00:00.000Z")}));
    {
        // Adds a line that is no JSON, a blank one, and an event cut off midway with no newline,
        // as an interrupted write would leave it.
        std::ofstream f(log.path(), std::ios::app);
        f << "not json\n   \n"
          << R"({"ts":"2026-10-02T00:00:00.000Z","actor":{"ki)";
    }
    auto all = log.read_all();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);

    // September's event and the blank line go. Lines that can't be parsed have no month to judge
    // by and are kept, and the cut one gains the newline it lacked, so a later append can't run
    // into it.
    ASSERT_TRUE(log.retain("2026-10"));
    auto text = common::read_file(log.path());
    EXPECT_EQ(*text, to_line(ev("2026-10-01T00:00:00.000Z")) + "\nnot json\n" +
                         R"({"ts":"2026-10-02T00:00:00.000Z","actor":{"ki)" + "\n");
    EXPECT_TRUE(EventLog(d.path() / "missing.jsonl").retain("2026-10"));
    EXPECT_TRUE(EventLog(d.path() / "missing.jsonl").read_all()->empty());
}

// The agent may put a link beside the log, at any name: the rewrite never writes through it.
TEST(EventLog, RetainWritesNoLinkBesideTheLog) {
    test_support::TempDir d;
    std::filesystem::create_directories(d.path() / "vault");
    EventLog log(d.path() / "vault" / "events.jsonl");
    const Event old{
        "2026-09-30T23:59:59.999Z", Actor::app(), Op::Create, std::nullopt, "a.md", std::nullopt, std::nullopt};
    const Event kept{
        "2026-10-01T00:00:00.000Z", Actor::app(), Op::Create, std::nullopt, "b.md", std::nullopt, std::nullopt};
    ASSERT_TRUE(log.append({old, kept}));
    const auto outside = d.path() / "outside.txt";
    std::ofstream(outside) << "mine\n";
    // A rewrite that opened this name plainly would follow the link and overwrite outside.txt;
    // renaming the link over the log would turn the log itself into a link.
    std::filesystem::create_symlink(outside, d.path() / "vault" / "events.jsonl.tmp");

    ASSERT_TRUE(log.retain("2026-10"));
    EXPECT_EQ(*common::read_file(outside), "mine\n");
    EXPECT_FALSE(std::filesystem::is_symlink(log.path()));
    EXPECT_EQ(*common::read_file(log.path()), to_line(kept) + "\n");
}

// A link or a pipe the agent put at the log's name is replaced by the log, not written through
// nor waited on; what the link names is left as it was.
TEST(EventLog, AppendReplacesALinkOrAPipeAtItsName) {
    const Event e{
        "2026-10-01T00:00:00.000Z", Actor::app(), Op::Create, std::nullopt, "a.md", std::nullopt, std::nullopt};
    for (const char* kind : {"link", "pipe"}) {
        test_support::TempDir d;
        std::filesystem::create_directories(d.path() / "vault");
        EventLog log(d.path() / "vault" / "events.jsonl");
        const auto outside = d.path() / "outside.txt";
        std::ofstream(outside) << "mine\n";
        if (std::string_view(kind) == "link")
            std::filesystem::create_symlink(outside, log.path());
        else
            ASSERT_EQ(::mkfifo(log.path().c_str(), 0644), 0);

        ASSERT_TRUE(log.append({e})) << kind;
        EXPECT_EQ(*common::read_file(outside), "mine\n") << kind;
        // symlink_status looks at the name itself; following a link here would report outside.txt
        // as a regular file and hide the failure.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(log.path()))) << kind;
        EXPECT_EQ(*common::read_file(log.path()), to_line(e) + "\n") << kind;
    }
}
