#pragma once
// Small text helpers of the template mode (not public).
#include <optional>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "doc_export/office.hpp"

namespace doc_export::tmpl {

// The text of the first entry with exactly this name (UTF-8, invalid sequences replaced).
inline std::optional<std::string> entry_text(const Entries& entries, std::string_view name) {
    for (const auto& e : entries)
        if (e.name == name) return common::utf8::lossy(e.bytes);
    return std::nullopt;
}

// The element of a content-types part that holds `needle` (letter case ignored), as written,
// without the white space that follows it.
inline std::optional<std::string> find_element(std::string_view types, std::string_view needle) {
    const std::string want = common::text::ascii_lower(needle);
    std::size_t at = types.find('<');
    while (at != std::string_view::npos) {
        const std::size_t next = types.find('<', at + 1);
        std::string_view piece = types.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        if (common::text::ascii_lower(piece).find(want) != std::string::npos) {
            return "<" + std::string(common::text::trim_end(piece, " \t\n\r"));
        }
        at = next;
    }
    return std::nullopt;
}

}  // namespace doc_export::tmpl
