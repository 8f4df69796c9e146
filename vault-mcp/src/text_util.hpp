#pragma once
#include <string>
#include <string_view>

namespace vault_mcp {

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

}  // namespace vault_mcp
