#include "common/text.hpp"

#include <gtest/gtest.h>

using namespace common;

TEST(Text, TrimsAsciiSpaceOrAGivenSet) {
    struct Case {
        std::string_view in, start, end, both;
    };
    const Case cases[] = {
        {"  a b \t\r\n", "a b \t\r\n", "  a b", "a b"},
        {"", "", "", ""},
        {" \t\f\v ", "", "", ""},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // not ASCII space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(text::trim_end(c.in), c.end) << c.in;
        EXPECT_EQ(text::trim(c.in), c.both) << c.in;
    }
    EXPECT_EQ(text::trim(" \t a \t ", " "), "\t a \t");
}

TEST(Text, TrimsUnicodeWhiteSpaceAndKeepsInvalidBytes) {
    EXPECT_EQ(text::trim_white("\xC2\xA0\xE2\x80\x83 a\xE3\x80\x80\n"), "a");  // NBSP, em space, ideographic space
    EXPECT_EQ(text::trim_white_start("\xC2\xA0"
                                     "a "),
              "a ");
    EXPECT_EQ(text::trim_white_end(" a\xC2\xA0"), " a");
    EXPECT_EQ(text::trim_white(" \xFF "), "\xFF");                // an invalid byte is text
    EXPECT_EQ(text::trim_white(" a\xC2"), "a\xC2");               // a cut sequence at the end is text
    EXPECT_EQ(text::trim_white("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is not white space
    EXPECT_EQ(text::trim_white(" \t "), "");
    // Only a valid encoding of white space is white space: an overlong space, or a cut U+2000
    // whose last byte is a letter, is text.
    EXPECT_EQ(text::trim_white("a\xC0\xA0"), "a\xC0\xA0");
    EXPECT_EQ(text::trim_white("\xE2\x80"
                               "a"),
              "\xE2\x80"
              "a");
    EXPECT_EQ(text::trim_white("\xE2\x80\x8A"
                               "a\xE2\x80\x8A"),
              "a");  // U+200A, hair space
}

TEST(Text, SplitsLinesAtLineFeeds) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string_view in;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\n\nc", {"a", "b", "", "c"}},
        {"\n\n", {"", ""}},
        {"a\r\r\n", {"a\r"}},    // one "\r" belongs to the line end
        {"a\rb\r", {"a\rb\r"}},  // no line end: the "\r" stays
    };
    for (const auto& c : cases) EXPECT_EQ(text::split_lines(c.in), c.lines) << c.in;
}

TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
    EXPECT_EQ(text::ascii_lower("MiXed \xC3\x89 Z@["), "mixed \xC3\x89 z@[");
    EXPECT_EQ(text::ascii_upper("mixed \xC3\xA9 a`{"), "MIXED \xC3\xA9 A`{");
    EXPECT_TRUE(text::iequals("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(text::iequals("abc", "abd"));
    EXPECT_FALSE(text::iequals("abc", "ab"));
    EXPECT_FALSE(text::iequals("\xC3\x89", "\xC3\xA9"));  // only ASCII letters fold
    EXPECT_TRUE(text::istarts_with("JavaScript:alert(1)", "javascript:"));
    EXPECT_FALSE(text::istarts_with("java", "javascript:"));
    EXPECT_TRUE(text::iends_with("REPORT.PDF", ".pdf"));
    EXPECT_FALSE(text::iends_with("pdf", ".pdf"));
}
