#include "common/utf8.hpp"

#include <gtest/gtest.h>

using namespace common;

TEST(Utf8, LossyReplacesEachInvalidSequence) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is invalid
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::lossy(c.in), c.out) << c.in;
        EXPECT_TRUE(utf8::valid(utf8::lossy(c.in)));
    }
    EXPECT_FALSE(utf8::valid("a\xFF"));

    // Long ASCII stretches are read eight bytes at a time: a sequence at every offset around a
    // word's edge, and one cut by the end, is still found.
    const std::string ascii(20, 'x');
    for (std::size_t at = 0; at <= ascii.size(); ++at)
        for (const auto& [bad, good] : {std::pair<std::string, std::string>{"\xFF", "\xEF\xBF\xBD"},
                                        {"\xC3\xA9", "\xC3\xA9"},
                                        {"\xE2\x82", "\xEF\xBF\xBD"}}) {
            const std::string in = ascii.substr(0, at) + bad + ascii.substr(at);
            EXPECT_EQ(utf8::lossy(in), ascii.substr(0, at) + good + ascii.substr(at)) << at;
            EXPECT_EQ(utf8::valid(in), bad == good) << at;
            const std::string cut = ascii.substr(0, at) + bad;
            EXPECT_EQ(utf8::lossy(cut), ascii.substr(0, at) + good) << at;
        }
}

TEST(Utf8, TruncateCountsCodePoints) {
    EXPECT_EQ(utf8::truncate("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(utf8::truncate("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8::truncate("abc", 10), "abc");
    EXPECT_EQ(utf8::truncate("abc", 0), "");
    EXPECT_EQ(utf8::length("h\xC3\xA9llo"), 5u);
}

TEST(Utf8, AppendEncodesEachLengthAndReplacesWhatIsNoCodePoint) {
    std::string out;
    for (char32_t cp : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t(0xD800), char32_t(0x110000)})
        utf8::append(out, cp);
    EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, DecodeAtReadsOnlyValidSequences) {
    struct Case {
        std::string in;
        char32_t cp;
        std::size_t len;
    };
    const Case cases[] = {
        {"a", U'a', 1},
        {"\xC2\xA0", 0xA0, 2},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC0\xA0", 0xFFFD, 1},          // overlong space
        {"\xE0\x80\xA0", 0xFFFD, 1},      // overlong in three bytes
        {"\xED\xA0\x80", 0xFFFD, 1},      // a surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1},  // past U+10FFFF
        {"\xE2\x80", 0xFFFD, 1},          // cut
        {"\x80", 0xFFFD, 1},
    };
    for (const auto& c : cases) {
        auto [cp, len] = utf8::decode_at(c.in, 0);
        EXPECT_EQ(cp, c.cp) << c.in;
        EXPECT_EQ(len, c.len) << c.in;
    }
}
