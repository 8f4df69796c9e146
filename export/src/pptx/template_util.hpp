#pragma once
// Small text helpers of the template mode (not public).
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "doc_export/office.hpp"

namespace doc_export::tmpl {

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return out;
}

// The text of the first entry with exactly this name (UTF-8, invalid sequences replaced).
inline std::optional<std::string> entry_text(const Entries& entries, std::string_view name) {
    for (const auto& e : entries)
        if (e.name == name) return common::utf8::lossy(e.bytes);
    return std::nullopt;
}

// The element of a content-types part that holds `needle` (letter case ignored), as written,
// without the white space that follows it.
inline std::optional<std::string> find_element(std::string_view types, std::string_view needle) {
    const std::string want = ascii_lower(needle);
    std::size_t at = types.find('<');
    while (at != std::string_view::npos) {
        const std::size_t next = types.find('<', at + 1);
        std::string_view piece = types.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        if (ascii_lower(piece).find(want) != std::string::npos) {
            while (!piece.empty() &&
                   (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\n' || piece.back() == '\r'))
                piece.remove_suffix(1);
            return "<" + std::string(piece);
        }
        at = next;
    }
    return std::nullopt;
}

}  // namespace doc_export::tmpl
