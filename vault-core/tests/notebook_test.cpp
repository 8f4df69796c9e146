/*
 * Pins the text functions of the notebook format, in which a note is a `###` heading with an HTML
 * comment marker inside the `## Notes` section of a Markdown body. Expected values are exact
 * strings, so blank lines and line ends are part of what is checked. The writing functions take a
 * whole body and return a new one, which lets the tests chain them and read the result back with
 * notes().
 */
#include "vault_core/notebook.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace nb = vault_core::notebook;

namespace {
const char* kId = "01JBKQ3V0000000000000000AA";
const char* kOther = "01JBKQ3V0000000000000000BB";
// The time is the one passed to append below, so this builds input headings and expected ones
// alike.
std::string heading(const char* id, const char* by) {
    return std::string("### 2026-10-28 14:03 <!-- note:") + id + " " + by + " -->";
}
}  // namespace

TEST(Notebook, CheckText) {
    struct Case {
        const char* text;
        std::optional<std::string> refusal;
    };
    // The refused line is quoted without its carriage return, as in the `# Title` case. A heading
    // needs a space after its marks, so `#hashtag` and a bare `#` pass. A plain `###` line passes
    // too, but one with a note marker would be read back as the start of another note.
    const Case cases[] = {
        {"   ", "a note can't be empty"},
        {"", "a note can't be empty"},
        {"first\n## Next", "a note can't contain the line \"## Next\": `#` and `##` headings end a note"},
        {"first\r\n# Title\r\n", "a note can't contain the line \"# Title\": `#` and `##` headings end a note"},
        {"a\n### x <!-- note:X user -->",
         "a note can't contain the line \"### x <!-- note:X user -->\": `#` and `##` headings end a note"},
        {"#hashtag", std::nullopt},
        {"### sub", std::nullopt},
        {"#\n##", std::nullopt},
        {"hello", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::check_text(c.text), c.refusal) << c.text;
}

TEST(Notebook, Header) {
    using H = nb::Head;
    struct Case {
        const char* line;
        std::optional<H> head;
    };
    // An `edited:` with nothing after it gives an empty string, while `edited` without the colon
    // is skipped like any unknown word. A missing filer is allowed; a missing id, an unclosed
    // marker or text after the marker means the line is no note heading.
    const Case cases[] = {
        {"### 2026-10-28 14:03 <!-- note:ID user -->", H{"ID", "user", std::nullopt}},
        {"### 2026-10-28 14:03 <!-- note:ID -->", H{"ID", "", std::nullopt}},
        {"### t <!-- note:ID user edited:2026-10-29T10:00:00.000Z -->", H{"ID", "user", "2026-10-29T10:00:00.000Z"}},
        {"### t <!-- note:ID user extra edited: -->  ", H{"ID", "user", ""}},
        {"### t <!-- note:ID user edited -->", H{"ID", "user", std::nullopt}},
        {"### t <!-- note: -->", std::nullopt},
        {"### t <!-- note:ID user", std::nullopt},
        {"## t <!-- note:ID user -->", std::nullopt},
        {"###t <!-- note:ID user -->", std::nullopt},
        {"### <!-- note:ID user --> tail", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::header(c.line), c.head) << c.line;
}

TEST(Notebook, NotesEndAtSectionsAndNextHeadings) {
    std::string body = "# Alpha\n\n## Notes\n\n" + heading(kId, "user") + "\none\n### plain sub\ntwo\n\n" +
                       heading(kOther, "agent") + "\r\nthree\r\n## Later\ntail\n";
    auto notes = nb::notes(body);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], (nb::Block{kId, "user", "one\n### plain sub\ntwo", std::nullopt}));
    EXPECT_EQ(notes[1], (nb::Block{kOther, "agent", "three", std::nullopt}));
    auto sp = nb::spans(nb::lines(body));
    ASSERT_EQ(sp.size(), 2u);
    EXPECT_EQ(sp[0].start, 4u);
    EXPECT_EQ(sp[0].end, 9u);
    EXPECT_EQ(sp[1].end, 11u);
}

TEST(Notebook, Append) {
    std::string block = heading(kId, "user") + "\nhello\n";
    struct Case {
        std::string body;
        std::string result;
    };
    // A note goes at the end of the Notes section, not of the file, so `## Links` stays below it.
    // Without such a section the earlier text keeps its carriage returns and only the tail is
    // trimmed; with one, the whole body comes back with line feeds.
    const Case cases[] = {
        {"# Alpha\n\n## Notes", "# Alpha\n\n## Notes\n\n" + block},
        {"# Alpha\n\n## Notes\n", "# Alpha\n\n## Notes\n\n" + block},
        {"# Alpha\n\nSummary.\n\n", "# Alpha\n\nSummary.\n\n## Notes\n\n" + block},
        {"", "## Notes\n\n" + block},
        {"# A\r\n\r\nx\r\n", "# A\r\n\r\nx\n\n## Notes\n\n" + block},
        {"# A\n\n## Notes\n\n" + heading(kOther, "agent") + "\nfirst\n\n## Links\n\n- one\n",
         "# A\n\n## Notes\n\n" + heading(kOther, "agent") + "\nfirst\n\n" + block + "\n## Links\n\n- one\n"},
        {"# A\r\n\r\n## Notes\r\n\r\n## Links\r\n", "# A\n\n## Notes\n\n" + block + "\n## Links\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nb::append(c.body, "2026-10-28 14:03", kId, "user", "  hello  "), c.result) << c.body;
}

TEST(Notebook, RefileRemoveReplace) {
    const std::string first = heading(kId, "user");
    const std::string second = heading(kOther, "user");
    const std::string body = "# A\r\n\r\n## Notes\r\n\r\n" + first + "\r\none\r\n\r\n" + second + "\r\ntwo\r\n";

    EXPECT_EQ(nb::refile(body, kId, "agent"),
              "# A\n\n## Notes\n\n" + heading(kId, "agent") + "\none\n\n" + second + "\ntwo\n");
    EXPECT_EQ(nb::remove(body, kId), "# A\n\n## Notes\n\n" + second + "\ntwo\n");
    EXPECT_EQ(nb::remove(nb::remove(body, kId), kOther), "# A\n\n## Notes\n");
    // An unknown id removes nothing, yet the line ends still become line feeds.
    EXPECT_EQ(nb::remove(body, "missing"), "# A\n\n## Notes\n\n" + first + "\none\n\n" + second + "\ntwo\n");

    std::string once = nb::replace(body, kId, "  new\ntext  ", "2026-10-29T10:00:00.000Z");
    // Editing an edited note swaps its stamp, so the marker doesn't collect a second `edited:`.
    std::string twice = nb::replace(once, kId, "newer", "2026-10-30T11:00:00.000Z");
    const std::string edited =
        "### 2026-10-28 14:03 <!-- note:" + std::string(kId) + " user edited:2026-10-30T11:00:00.000Z -->";
    EXPECT_EQ(twice, "# A\n\n## Notes\n\n" + edited + "\nnewer\n\n" + second + "\ntwo\n");
    auto notes = nb::notes(twice);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].edited, "2026-10-30T11:00:00.000Z");
    EXPECT_EQ(nb::refile(twice, kId, "agent").find(" agent edited:2026-10-30T11:00:00.000Z -->") != std::string::npos,
              true);

    // The last note has nothing after it, so no blank line is added.
    EXPECT_EQ(nb::replace(body, kOther, "2", "T"), "# A\n\n## Notes\n\n" + first + "\none\n\n" +
                                                       heading(kOther, "user").substr(0, second.size() - 4) +
                                                       " edited:T -->\n2\n");
}

TEST(Notebook, HeadingTimeInLocalZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv gave.
    std::string saved = old ? old : "";
    // Etc zone names have the sign reversed: GMT-1 is one hour ahead of UTC, so the time 0 used
    // for an undecodable id shows as 01:00.
    setenv("TZ", "Etc/GMT-1", 1);
    EXPECT_EQ(nb::heading_time("not an id"), "1970-01-01 01:00");
    // The id's time part is 2024-11-01 11:17:35.872 UTC: after Paris left summer time, before New York did.
    EXPECT_EQ(nb::heading_time("01JBKQ3V0000000000000000AA"), "2024-11-01 12:17");
    setenv("TZ", "Europe/Paris", 1);
    EXPECT_EQ(nb::heading_time("01JBKQ3V0000000000000000AA"), "2024-11-01 12:17");
    setenv("TZ", "America/New_York", 1);
    EXPECT_EQ(nb::heading_time("01JBKQ3V0000000000000000AA"), "2024-11-01 07:17");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
}
