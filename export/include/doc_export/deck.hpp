#pragma once
// Slide decks from markdown (slides between `---` lines, comment directives) and from HTML
// artifacts (elements with the class `slide`), reduced to Slide records and handed to the
// PowerPoint package builder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc_export/office.hpp"

namespace doc_export {

struct Slide {
    std::string title;
    std::string class_;  // "lead" (title slide), "section" (divider) or anything else
    std::vector<std::string> bullets;
    std::vector<std::vector<std::string>> table;  // first row is the header
    std::vector<std::string> notes;
};

// Whether a markdown document is a deck: its front matter has `marp` set or `format: deck`.
bool is_deck(std::optional<std::string_view> format, bool marp);

// The slides of a markdown deck; "the deck has no slides" when none holds any text.
Result<std::vector<Slide>> markdown_slides(std::string_view markdown);

struct HtmlSlides {
    std::vector<Slide> slides;
    bool visuals = false;  // some slide holds an svg or img that the export leaves out
};
// The slides of an HTML deck (before any Sources slide).
Result<HtmlSlides> html_slides(std::string_view html);

// A markdown deck as PowerPoint.
Result<Bytes> pptx(std::string_view markdown, const std::optional<std::filesystem::path>& template_path,
                   const Brand& brand);

struct PptxExport {
    Bytes bytes;
    std::vector<std::string> warnings;
};
// An HTML deck as PowerPoint; non-empty `sources` add a closing "Sources" slide.
Result<PptxExport> pptx_from_html(std::string_view html, const std::vector<std::string>& sources,
                                  const std::optional<std::filesystem::path>& template_path, const Brand& brand);

}  // namespace doc_export
