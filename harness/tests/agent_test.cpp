/*
 * Checks the plain value conversions of the harness: ids read from JSON, a status written as JSON,
 * version texts parsed and compared, and outcomes turned to text and back. No agent process is
 * started and the tests share no state, so they can run in any order. The parsing tests are tables
 * of input and expected value, where an empty optional means that the input must be refused.
 */
#include "harness/agent.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

using namespace harness;

TEST(HarnessId, ReadsNamesAndUnitObjects) {
    struct Case {
        const char* json;
        std::optional<HarnessId> id;
    };
    // Two spellings are accepted: the bare name, or an object with that name as its single key and
    // null as its value. Another letter case, a second key or a value other than null is refused.
    const Case cases[] = {
        {R"("claude")", HarnessId::Claude},
        {R"({"claude": null})", HarnessId::Claude},
        {R"("mistral")", HarnessId::Mistral},
        {R"({"mistral": null})", HarnessId::Mistral},
        {R"("Claude")", std::nullopt},
        {R"({"claude": null, "mistral": null})", std::nullopt},
        {R"({"claude": 1})", std::nullopt},
        {"1", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = harness_id_from_json(common::json::parse(c.json));
        if (c.id) {
            ASSERT_TRUE(got.has_value()) << c.json;
            EXPECT_EQ(*got, *c.id) << c.json;
        } else {
            EXPECT_FALSE(got.has_value()) << c.json;
        }
    }
    // The error has to list the accepted names, so that whoever wrote the wrong one can see the
    // choices.
    auto unknown = harness_id_from_json(common::json("Claude"));
    EXPECT_NE(unknown.error().find("`claude`"), std::string::npos);
    EXPECT_NE(unknown.error().find("`mistral`"), std::string::npos);
}

TEST(HarnessStatus, WritesEveryKeyInOrder) {
    HarnessStatus missing;
    // The id is not set here, yet "claude" is expected: it is the default of a new status. Unset
    // fields are written as null and not left out.
    missing.min_version = "2.1.308";
    missing.problem = Problem::NotFound;
    EXPECT_EQ(
        common::dump_compact(*to_json(missing)),
        R"({"id":"claude","binary":null,"version":null,"min_version":"2.1.308","auth":null,"problem":"not_found"})");

    HarnessStatus ready;
    ready.binary = "/usr/local/bin/claude";
    ready.version = "2.1.310";
    ready.min_version = "2.1.308";
    ready.auth = AuthStatus{true, "claude.ai", std::nullopt};
    EXPECT_EQ(common::dump_compact(*to_json(ready)),
              R"({"id":"claude","binary":"/usr/local/bin/claude","version":"2.1.310","min_version":"2.1.308",)"
              R"("auth":{"logged_in":true,"auth_method":"claude.ai","subscription_type":null},"problem":null})");

    HarnessStatus bad = ready;
    // The byte 0xff cannot occur in UTF-8, so this path has no JSON form. The conversion returns
    // an error and does not write an altered path.
    bad.binary = std::filesystem::path("/tmp/\xff/claude");
    ASSERT_FALSE(to_json(bad).has_value());
    EXPECT_EQ(to_json(bad).error(), "path contains invalid UTF-8 characters");
}

TEST(Version, ParsesTheFirstWord) {
    const Version v2_1_308{2, 1, 308};
    struct Case {
        const char* text;
        std::optional<Version> want;
    };
    const Case cases[] = {
        {"2.1.308", v2_1_308},
        {"2.1.308 (Claude Code)", v2_1_308},
        {"+2.1.308", v2_1_308},
        {"  \t2.1.308\n", v2_1_308},
        {"\xe2\x80\x83"
         "2.1.308",
         v2_1_308},  // an em space is white space too
        {"2.1.308.4", v2_1_308},
        {"v2.1.308", std::nullopt},
        {"2.1", std::nullopt},
        {"2.1.x", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"2.1.4294967296", std::nullopt},
        {"2.1.4294967295", Version{2, 1, 4294967295u}},
        {"2..1", std::nullopt},
        {"2.1.+", std::nullopt},
        {"claude 2.1.310", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Version::parse(c.text), c.want) << c.text;
}

TEST(Version, ComparesAsNumbers) {
    EXPECT_LT((Version{2, 1, 308}), (Version{2, 1, 310}));
    EXPECT_LT((Version{2, 1, 310}), (Version{2, 2, 0}));
    EXPECT_LT((Version{2, 2, 0}), (Version{3, 0, 0}));
    // Compared as text, "10" would sort before "9"; the parts must be compared as numbers.
    EXPECT_GT((Version{10, 0, 0}), (Version{9, 9, 9}));
    EXPECT_EQ((Version{2, 1, 308}).text(), "2.1.308");
}

TEST(Outcome, RoundTripsItsTexts) {
    // A new outcome has to be added to this list by hand to be covered.
    for (auto o : {Outcome::Completed, Outcome::Cancelled, Outcome::Failed})
        EXPECT_EQ(outcome_from_text(to_text(o)), o);
    EXPECT_EQ(outcome_from_text("done"), std::nullopt);
}
