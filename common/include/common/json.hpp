#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common {

// Records with a fixed key order use `ojson`; ad-hoc objects use `json` (alphabetical keys).
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Compact text, non-ASCII kept as UTF-8, invalid UTF-8 replaced rather than thrown.
std::string dump_compact(const ojson& value);
std::string dump_compact(const json& value);
// Two-space indent, no final line break.
std::string dump_pretty(const ojson& value);
std::string dump_pretty(const json& value);

// Parses text; nothing on a syntax error.
std::optional<ojson> parse_ordered(std::string_view text);
std::optional<json> parse(std::string_view text);

// Accessors for reading outside JSON without exceptions; they work on `json` and `ojson` alike.

// The member `key` of an object; nothing when the value is not an object or has no such member.
template <class J>
const J* member(const J& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The member `key` when it is a string; `fallback` otherwise.
template <class J>
std::string string_member(const J& value, std::string_view key, std::string_view fallback = {}) {
    const J* m = member(value, key);
    return m && m->is_string() ? m->template get<std::string>() : std::string(fallback);
}

// The string a value holds, if it holds one.
template <class J>
const std::string* string_of(const J* value) {
    return value && value->is_string() ? value->template get_ptr<const std::string*>() : nullptr;
}

// A whole number that is not negative, as unsigned; nothing for any other value.
template <class J>
std::optional<std::uint64_t> u64_of(const J* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->template get<std::uint64_t>();
    if (value->is_number_integer() && value->template get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->template get<std::int64_t>());
    return std::nullopt;
}

// Whether the value is the JSON `true`.
template <class J>
bool is_true(const J* value) {
    return value && value->is_boolean() && value->template get<bool>();
}

}  // namespace common
