/*
 * Turns JSON values into text and text into JSON values without throwing on malformed input:
 * dumping swaps invalid UTF-8 for a replacement character, and parsing gives an empty optional.
 */
#include "common/json.hpp"

namespace common {

std::string dump_compact(const ojson& value) { return value.dump(-1, ' ', false, ojson::error_handler_t::replace); }
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_pretty(const ojson& value) { return value.dump(2, ' ', false, ojson::error_handler_t::replace); }
std::string dump_pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::optional<ojson> parse_ordered(std::string_view text) {
    // With exceptions off, a syntax error comes back as a discarded value.
    auto v = ojson::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::optional<json> parse(std::string_view text) {
    auto v = json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

}  // namespace common
