/*
 * Runs tables of inputs through the three slug functions: finding mentions in text, normalizing
 * typed input and turning a slug into a readable name.
 */
#include "app_core/slugs.hpp"

#include <gtest/gtest.h>

using namespace app_core::stream;
using Slugs = std::vector<std::string>;

TEST(Slugs, ParseMentions) {
    struct Case {
        const char* text;
        Slugs slugs;
    };
    // Slugs are lowercased and listed once, in order of first appearance, so "#Q3-Launch" and
    // "#q3-launch" give one entry. "#2024" fails for lack of a letter.
    const Case cases[] = {
        {"Plan for #Q3-Launch, see #q3-launch and #ops!", {"q3-launch", "ops"}},
        {"#foo, #bar!", {"foo", "bar"}},
        {"#foo_bar #café #foo.bar ##foo #2024 # #x", {"x"}},
        {"#-notes--", {"-notes"}},
        {"#über #naïve #q3٣ #q3² #ok…", {"ok"}},  // letters and numbers of any script after the slug
        {"#a→ #b😀 #c’s", {"a", "b"}},             // symbols pass; a letter after the apostrophe does not
        {"\u3000#tab\t#nl\n#nbsp\u00a0#end  ", {"tab", "nl", "nbsp", "end"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_mentions(c.text), c.slugs) << c.text;
}

TEST(Slugs, NormalizeSlug) {
    struct Case {
        const char* text;
        std::optional<std::string> slug;
    };
    // Each inner space becomes a hyphen, so two spaces give "big--idea". A tab ends the slug
    // instead, leaving "q3".
    const Case cases[] = {
        {"  Q3 Plan  ", "q3-plan"}, {"#Launch", "launch"},  {"Roadmap 2025!", "roadmap-2025"},
        {"#a #b", std::nullopt},    {"café", std::nullopt}, {"2024", std::nullopt},
        {"foo_bar", std::nullopt},  {"!!!", std::nullopt},  {"", std::nullopt},
        {"##ops", "ops"},           {"q3\tplan", "q3"},     {"Big  Idea", "big--idea"},
        {"\u2003ops\u2003", "ops"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_slug(c.text), c.slug) << c.text;
}

TEST(Slugs, TopicName) {
    // Hyphens become spaces before the first character is capitalized, so "-notes" keeps a small
    // n. Capitalizing can lengthen the text: "ß" becomes "SS".
    const std::pair<const char*, const char*> cases[] = {
        {"q3-plan", "Q3 plan"}, {"new-idea", "New idea"}, {"-notes", " notes"}, {"", ""}, {"ß-x", "SS x"}, {"éa", "Éa"},
    };
    for (auto [slug, name] : cases) EXPECT_EQ(topic_name(slug), name) << slug;
}
