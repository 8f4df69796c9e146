#pragma once
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by every library: trimming and ASCII case.
namespace common::text {

// The ASCII white space characters (space, tab, line feed, carriage return, form feed, vertical tab).
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

// The text without any of `set` at its start, its end, or both.
std::string_view trim_start(std::string_view s, std::string_view set = kAsciiSpace);
std::string_view trim_end(std::string_view s, std::string_view set = kAsciiSpace);
std::string_view trim(std::string_view s, std::string_view set = kAsciiSpace);

// The text without Unicode white space (the White_Space property) at its start, its end, or both.
// Bytes that are not valid UTF-8 count as text.
std::string_view trim_white_start(std::string_view s);
std::string_view trim_white_end(std::string_view s);
std::string_view trim_white(std::string_view s);

// ASCII letters to lower or upper case; every other byte unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// Comparisons that ignore the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view s, std::string_view prefix);
bool iends_with(std::string_view s, std::string_view suffix);

// The lines of the text, cut at "\n", with a "\r" before the "\n" dropped. A last line without
// "\n" counts and keeps any "\r"; a final "\n" starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace common::text
