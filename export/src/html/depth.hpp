#pragma once
#include <cstddef>
#include <string_view>

namespace doc_export::detail {

// Deeper element nesting than any real page uses. The HTML parser's memory grows with the
// square of the depth and its clean-up recurses, so deeper pages are refused before parsing.
inline constexpr std::size_t kMaxHtmlNesting = 512;

// How deep the page's elements nest, as its tags say (start tags open, end tags close; void
// elements, self-closed tags and elements whose end tag is optional open nothing), counted
// up to one past `limit`.
std::size_t html_nesting(std::string_view html, std::size_t limit = kMaxHtmlNesting);

}  // namespace doc_export::detail
