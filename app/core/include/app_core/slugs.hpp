#pragma once
// Topic slugs: `#` mentions in text, a slug from what the user typed, and a slug's display name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_core::stream {

// The `#` mentions of the text as slugs, in order of first appearance, without repeats.
std::vector<std::string> parse_mentions(std::string_view text);
// The slug that a typed topic name stands for, or nothing.
std::optional<std::string> normalize_slug(std::string_view text);
// "q3-plan" gives "Q3 plan".
std::string topic_name(std::string_view slug);

}  // namespace app_core::stream
