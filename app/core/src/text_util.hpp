#pragma once
#include <string_view>

#include "common/utf8.hpp"

namespace app_core::detail {

// The text without Unicode white space at its end (invalid bytes count as text).
inline std::string_view trim_end_white(std::string_view s) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        auto [c, n] = common::utf8::decode_at(s, i);
        i += n;
        if (!common::utf8::is_white(c)) end = i;
    }
    return s.substr(0, end);
}

// The text without Unicode white space at either end.
inline std::string_view trim_white(std::string_view s) {
    s = trim_end_white(s);
    std::size_t i = 0;
    while (i < s.size()) {
        auto [c, n] = common::utf8::decode_at(s, i);
        if (!common::utf8::is_white(c)) break;
        i += n;
    }
    return s.substr(i);
}

inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool iends_with(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    auto tail = s.substr(s.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (ascii_lower(tail[i]) != ascii_lower(suffix[i])) return false;
    return true;
}

}  // namespace app_core::detail
