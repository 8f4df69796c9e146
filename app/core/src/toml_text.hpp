#pragma once
// Text written into TOML files that other programs read: escaped so that any UTF-8 value
// reads back exactly.
#include <cstdio>
#include <string>
#include <string_view>

namespace app_core::detail {

inline void toml_escape_control(std::string& out, char c) {
    switch (c) {
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buf;
        }
    }
}

inline bool toml_is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// A basic string, quotes included.
inline std::string toml_basic(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (toml_is_control(c))
            toml_escape_control(out, c);
        else
            out += c;
    }
    out += '"';
    return out;
}

// The body of a multi-line basic string (between the opening `"""` and its line break, and the
// closing `"""`): line breaks and tabs stay as they are, and no run of quotes can close it early.
inline std::string toml_multiline_body(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '"' && (i + 1 == s.size() || s[i + 1] == '"'))
            out += "\\\"";
        else if (c == '\n' || c == '\t')
            out += c;
        else if (toml_is_control(c))
            toml_escape_control(out, c);
        else
            out += c;
    }
    return out;
}

}  // namespace app_core::detail
