#pragma once
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace vault_mcp {

// The text without Unicode white space at either end.
inline std::string_view trim_white(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        auto [c, n] = common::utf8::decode_at(s, b);
        if (!common::utf8::is_white(c)) break;
        b += n;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Step back to the start of the last code point.
        std::size_t k = e - 1;
        while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        auto [c, n] = common::utf8::decode_at(s, k);
        if (k + n != e || !common::utf8::is_white(c)) break;
        e = k;
    }
    return s.substr(b, e - b);
}

// Every run of ASCII white space as one blank, none at either end.
inline std::string collapse_space(std::string_view s) {
    std::string out;
    bool gap = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace vault_mcp
