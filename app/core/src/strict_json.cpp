/*
 * Parses JSON in two passes over the same text. A Checker first follows the parse events and stops
 * at a repeated key or too much nesting, and only text that passes is parsed again into a value.
 * Failure in either pass gives nullopt, not an exception.
 */
#include "strict_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace app_core::detail {
namespace {

constexpr std::size_t kMaxDepth = 64;

// Checks keys and depth only; builds nothing.
struct Checker : nlohmann::json_sax<common::ojson> {
    // One set of keys for each open object, innermost last; equal keys in different objects don't
    // clash, as in {"a":{"a":1}}.
    std::vector<std::set<std::string, std::less<>>> objects;
    std::size_t depth = 0;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        objects.emplace_back();
        // Objects and arrays share one depth count, so level 64 passes and level 65 returns false,
        // which stops the parse.
        return ++depth <= kMaxDepth;
    }
    bool key(string_t& k) override { return objects.back().insert(k).second; }
    bool end_object() override {
        objects.pop_back();
        --depth;
        return true;
    }
    bool start_array(std::size_t) override { return ++depth <= kMaxDepth; }
    bool end_array() override {
        --depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::optional<common::ojson> parse_strict(std::string_view text) {
    Checker checker;
    // The true demands that the whole text be consumed, so trailing content fails; the false
    // refuses comments.
    if (!common::ojson::sax_parse(text, &checker, nlohmann::detail::input_format_t::json, true, false))
        return std::nullopt;
    auto value = common::ojson::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace app_core::detail
