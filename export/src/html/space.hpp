#pragma once
// White space as HTML reads it (not public).
#include <string_view>

namespace doc_export::detail {

// Space, tab, line feed, form feed and carriage return; a vertical tab is text to HTML.
inline constexpr std::string_view kHtmlSpace = " \t\n\f\r";

inline bool is_html_space(char c) { return kHtmlSpace.find(c) != std::string_view::npos; }

}  // namespace doc_export::detail
