/*
 * Checks how parse_args sorts arguments into positionals, options and switches, and how
 * parse_number reads whole numbers. Most cases share one form and vary only the arguments.
 * Failures are checked twice, by the exit code 2 and by the exact usage line on stderr, which is
 * captured around the call.
 */
#include "args.hpp"

#include <gtest/gtest.h>

namespace {
using namespace lodex_dev;

// "--data" stands only under `required`, which is enough for it to take a value.
const ArgForm kForm{.usage = "usage: cmd ROOT [--topic SLUG] [--source TEXT]... [--dry]",
                    .options = {"--topic", "--source", "--count"},
                    .required = {"--data"},
                    .switches = {"--dry"},
                    .min_positionals = 1,
                    .max_positionals = 2};

TEST(DevArgs, ReadsPositionalsOptionsAndSwitchesInAnyOrder) {
    auto r = parse_args(
        {"--data", "D", "root", "--dry", "--topic", "a", "--source", "x", "--topic", "b", "--source", "y"}, kForm);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->positionals, Args{"root"});
    EXPECT_EQ(r->value("--topic"), "b");  // the last one counts
    EXPECT_EQ(r->values("--source"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r->value("--data"), "D");
    EXPECT_TRUE(r->has("--dry"));
    EXPECT_FALSE(r->has("--count"));
    EXPECT_EQ(r->value("--count"), std::nullopt);
    EXPECT_TRUE(r->values("--count").empty());
}

// An option takes whatever follows it, even a known switch: "--topic --dry" sets the topic to
// "--dry" and leaves the switch off.
TEST(DevArgs, TakesTheNextArgumentAsValueAndUnknownDashesAsPositionals) {
    auto r = parse_args({"--data", "D", "--topic", "--dry", "--unknown", "-"}, kForm);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value("--topic"), "--dry");
    EXPECT_FALSE(r->has("--dry"));
    EXPECT_EQ(r->positionals, (Args{"--unknown", "-"}));

    // So a command of one positional refuses an option it does not take.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_args({"FILE", "--render"}, exactly(1, "usage: hash FILE")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "lodex-dev: usage: hash FILE\n");
}

TEST(DevArgs, UsageErrorsPrintTheCommandsUsage) {
    struct Case {
        const char* name;
        Args args;
    };
    // Each case breaks one rule and keeps the others, so a failure points at that rule. An empty
    // value for a required option counts as missing.
    const Case cases[] = {
        {"option without its value", {"root", "--data", "D", "--topic"}},
        {"required option missing", {"root"}},
        {"required option empty", {"root", "--data", ""}},
        {"too few positionals", {"--data", "D"}},
        {"too many positionals", {"a", "b", "c", "--data", "D"}},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        auto r = parse_args(c.args, kForm);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), 2) << c.name;
        EXPECT_EQ(err, "lodex-dev: " + kForm.usage + "\n") << c.name;
    }
}

TEST(DevArgs, NumbersAreWholeDecimalNumbers) {
    struct Case {
        const char* text;
        std::optional<long> number;
    };
    // The whole text must be the number: a leading space, a plus sign or trailing characters
    // refuse it, as does a value too large for long.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"", std::nullopt},
        {"5x", std::nullopt},
        {" 5", std::nullopt},
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.number) << '"' << c.text << '"';

    // Parsing accepts "x" because the text is read as a number only when asked for. The fallback 3
    // then stands in for an absent option, never for a bad value.
    auto r = parse_args({"root", "--data", "D", "--count", "x"}, kForm);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->number("--count", 3), std::nullopt);
    EXPECT_EQ(r->number("--topic", 3), 3);
}

}  // namespace
