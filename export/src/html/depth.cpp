/*
 * Measures how deeply a page's elements nest by scanning its text once, without building a tree.
 * The scan jumps from one '<' to the next; start tags raise a running count, end tags lower it,
 * and the highest count seen is the result. One name table lists elements whose tags leave the
 * count alone, the other those whose contents are passed over up to their end tag. End tags are
 * not matched to start tags by name.
 */
#include "html/depth.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace doc_export::detail {

namespace {

using common::text::ascii_lower;
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool name_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':'; }

// Counting these would make siblings look nested: "<li>a<li>b<li>c" would reach three although the
// items lie side by side.
constexpr std::array<std::string_view, 31> kOpenNothing = {
    // void elements
    "area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta", "param", "source", "track",
    "wbr",
    // elements the parser closes when a sibling starts
    "p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup", "thead", "tbody", "tfoot", "colgroup", "caption",
    "rt", "rp"};
constexpr std::array<std::string_view, 9> kRawText = {"script", "style",   "textarea", "title",   "xmp",
                                                      "iframe", "noembed", "noframes", "noscript"};

}  // namespace

std::size_t html_nesting(std::string_view html, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    std::size_t i = 0;
    while (i < html.size() && deepest <= limit) {
        const auto lt = html.find('<', i);
        if (lt == std::string_view::npos) break;
        i = lt + 1;
        if (html.substr(lt, 4) == "<!--") {
            const auto end = html.find("-->", lt + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = i < html.size() && html[i] == '/';
        if (closing) ++i;
        // A '<' before anything but a letter opens no element, as in "a < b" or a doctype. The
        // position is already past it, so the scan moves on.
        if (i >= html.size() || !is_letter(html[i])) continue;
        // The cut at 16 characters bounds the copy and can't cause a false match, since no name in
        // either table is longer than 8.
        std::string name;
        while (i < html.size() && name_char(html[i]) && name.size() < 16) name += ascii_lower(html[i++]);
        auto gt = html.find('>', i);
        if (gt == std::string_view::npos) gt = html.size();
        const bool self_closed = gt > i && html[gt - 1] == '/';
        i = gt;
        if (closing) {
            // The count is unsigned, so a stray end tag at zero must not lower it.
            if (std::find(kOpenNothing.begin(), kOpenNothing.end(), name) == kOpenNothing.end() && depth > 0) --depth;
            continue;
        }
        if (std::find(kRawText.begin(), kRawText.end(), name) != kRawText.end()) {
            // Raw text ends at its own end tag, whatever it holds.
            std::string low;
            const std::string end_tag = "</" + name;
            std::size_t at = gt;
            while (at < html.size()) {
                at = html.find("</", at);
                if (at == std::string_view::npos) break;
                bool match = true;
                for (std::size_t k = 0; k < end_tag.size() && match; ++k)
                    match = at + k < html.size() && ascii_lower(html[at + k]) == end_tag[k];
                if (match) break;
                at += 2;
            }
            // Without an end tag the rest of the page is raw text and the scan ends.
            i = at == std::string_view::npos ? html.size() : at;
            continue;
        }
        if (self_closed || std::find(kOpenNothing.begin(), kOpenNothing.end(), name) != kOpenNothing.end()) continue;
        deepest = std::max(deepest, ++depth);
    }
    return deepest;
}

}  // namespace doc_export::detail
