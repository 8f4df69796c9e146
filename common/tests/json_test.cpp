#include "common/json.hpp"
#include "common/base64.hpp"

#include <gtest/gtest.h>

using namespace common;

TEST(Json, OrderedKeepsDeclarationOrderAndAdHocIsAlphabetical) {
    ojson rec;
    rec["ts"] = "x";
    rec["actor"] = "y";
    EXPECT_EQ(dump_compact(rec), R"({"ts":"x","actor":"y"})");
    json adhoc;
    adhoc["b"] = 1;
    adhoc["a"] = "\xC3\xA9";
    EXPECT_EQ(dump_compact(adhoc), "{\"a\":\"\xC3\xA9\",\"b\":1}");
    EXPECT_EQ(dump_pretty(ojson{{"a", 1}}), "{\n  \"a\": 1\n}");
    EXPECT_EQ(dump_compact(json("bad\xFF")), "\"bad\xEF\xBF\xBD\"");
    EXPECT_FALSE(parse("{oops"));
    EXPECT_EQ(parse_ordered(R"({"z":1,"a":2})")->begin().key(), "z");
}

TEST(Base64, RoundTrip) {
    for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("foob"),
                          std::string("\0\xFF\x10", 3)}) {
        auto enc = base64::encode(s);
        EXPECT_EQ(base64::decode(enc), s) << enc;
    }
    EXPECT_EQ(base64::encode("foob"), "Zm9vYg==");
    EXPECT_FALSE(base64::decode("abc"));
    EXPECT_FALSE(base64::decode("ab!="));
}

TEST(Json, AccessorsReadOnlyWhatIsThere) {
    auto v = common::parse(R"({"s":"x","n":7,"neg":-1,"f":1.5,"t":true,"z":0,"o":{"s":2}})").value();
    EXPECT_NE(common::member(v, "s"), nullptr);
    EXPECT_EQ(common::member(v, "missing"), nullptr);
    EXPECT_EQ(common::member(common::json::array({1}), "s"), nullptr);  // not an object
    EXPECT_EQ(common::string_member(v, "s"), "x");
    EXPECT_EQ(common::string_member(v, "n", "none"), "none");  // not a string
    EXPECT_EQ(common::string_member(v["o"], "s"), "");
    ASSERT_NE(common::string_of(common::member(v, "s")), nullptr);
    EXPECT_EQ(*common::string_of(common::member(v, "s")), "x");
    EXPECT_EQ(common::string_of(common::member(v, "n")), nullptr);
    EXPECT_EQ(common::u64_of(common::member(v, "n")), 7u);
    EXPECT_EQ(common::u64_of(common::member(v, "neg")), std::nullopt);
    EXPECT_EQ(common::u64_of(common::member(v, "f")), std::nullopt);
    EXPECT_EQ(common::u64_of(common::member(v, "missing")), std::nullopt);
    EXPECT_TRUE(common::is_true(common::member(v, "t")));
    EXPECT_FALSE(common::is_true(common::member(v, "z")));

    auto o = common::parse_ordered(R"({"b":"1","a":2})").value();
    EXPECT_EQ(common::string_member(o, "b"), "1");
    EXPECT_EQ(common::u64_of(common::member(o, "a")), 2u);
}
