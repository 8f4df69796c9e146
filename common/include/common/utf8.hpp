#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace common::utf8 {

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD.
std::string lossy(std::string_view bytes);

// Whether the bytes are valid UTF-8.
bool valid(std::string_view bytes);

// Number of code points in valid UTF-8 text.
std::size_t length(std::string_view text);

// The first `max_code_points` code points of valid UTF-8 text (never cuts a code point).
std::string truncate(std::string_view text, std::size_t max_code_points);

// The code point starting at byte `i` and its length in bytes; an invalid or cut sequence reads
// as U+FFFD one byte long.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i);

// Appends the code point as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append(std::string& out, char32_t cp);

// Unicode white space (the White_Space property).
bool is_white(char32_t c);

}  // namespace common::utf8
