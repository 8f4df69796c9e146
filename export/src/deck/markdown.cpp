// Markdown decks: one slide per `---` section, read line by line (no code or HTML blocks),
// with Marp-style comment directives.
#include "doc_export/deck.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "office/markdown.hpp"
#include "office/package.hpp"

namespace doc_export {
namespace {

// The front matter ends with its closing `---` line; everything up to it is dropped. Files
// saved with CRLF line ends have the same front matter.
std::string_view skip_front_matter(std::string_view text) {
    const bool crlf = text.starts_with("---\r\n");
    if (!crlf && !text.starts_with("---\n")) return text;
    // The leading line break in the pattern means only a whole `---` line closes the block. The
    // search starts at 3, just after the opening dashes, so in "---\n---\nText" the break ending
    // the first line also serves the closing one and "Text" is left. With no closing line the
    // whole text is kept.
    const std::string_view close = crlf ? "\n---\r\n" : "\n---\n";
    auto at = text.find(close, 3);
    return at == std::string_view::npos ? text : text.substr(at + close.size());
}

// Such a row carries no text: `|---|:-:|` matches, and so does a row of blank cells.
bool is_delimiter_row(std::string_view line) { return line.find_first_not_of(" -:|") == std::string_view::npos; }

// The outer pipes go first, so `| a | b |` splits into two cells without blank ones at the ends.
std::vector<std::string> table_row(std::string_view line) {
    while (!line.empty() && line.front() == '|') line.remove_prefix(1);
    while (!line.empty() && line.back() == '|') line.remove_suffix(1);
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true) {
        auto bar = line.find('|', start);
        cells.push_back(inline_markdown_text(line.substr(start, bar == std::string_view::npos ? bar : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return cells;
}

// The text after "N. " of an ordered list item.
std::optional<std::string_view> ordered_item(std::string_view line) {
    auto dot = line.find(". ");
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // Digits alone may stand before the first ". ", so "12. Buy milk" gives "Buy milk" while "See
    // p. 4" is no list item.
    for (std::size_t i = 0; i < dot; ++i)
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
    return line.substr(dot + 2);
}

// The text of an ATX heading line ("## Title ##" gives "Title"), or nothing for other lines.
// Later headings of a slide become body lines with their text only.
std::optional<std::string_view> heading_text(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == '#') ++n;
    if (n == 0 || n > 6 || (n < line.size() && line[n] != ' ' && line[n] != '\t')) return std::nullopt;
    std::string_view rest = common::text::trim_white(line.substr(n));
    auto hashes = rest.find_last_not_of('#');
    if (hashes == std::string_view::npos) return std::string_view{};
    // Closing hashes count only after a blank: "Title ##" has its last other character at 5, a
    // space, and is cut to "Title", while "C#" stays whole.
    if (hashes + 1 < rest.size() && (rest[hashes] == ' ' || rest[hashes] == '\t'))
        rest = common::text::trim_white(rest.substr(0, hashes));
    return rest;
}

void apply_directive(Slide& slide, std::string_view line) {
    // Cuts the 4 characters of `<!--` and the 3 of `-->`. The caller must have checked for at
    // least 7 characters, since `<!-->` passes both its prefix and suffix tests and would make
    // size() - 7 wrap.
    auto inner = common::text::trim_white(line.substr(4, line.size() - 7));
    auto colon = inner.find(':');
    if (colon != std::string_view::npos) {
        auto key = common::text::trim_white(inner.substr(0, colon));
        // Has to come before the test for a leading underscore, which would drop it. A later
        // `_class` on the same slide replaces an earlier one.
        if (key == "_class") {
            slide.class_ = std::string(common::text::trim_white(inner.substr(colon + 1)));
            return;
        }
        // Presentation directives say nothing about the slide's text.
        if (key.starts_with("_") || key == "theme" || key == "header" || key == "footer" || key == "paginate") return;
    }
    slide.notes.emplace_back(inner);
}

// Notes and class do not count, so a section holding just comments is dropped along with its
// notes.
bool has_text(const Slide& s) { return !s.title.empty() || !s.bullets.empty() || !s.table.empty(); }

}  // namespace

bool is_deck(std::optional<std::string_view> format, bool marp) { return marp || format == "deck"; }

Result<std::vector<Slide>> markdown_slides(std::string_view markdown) {
    std::string_view text = skip_front_matter(markdown);
    // One slide exists from the start so that back() is valid before the first `---`.
    std::vector<Slide> slides(1);
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        std::string_view raw = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Going one past the end stops the loop after a last line without a line break.
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string_view line = common::text::trim_white(raw);
        Slide& slide = slides.back();
        if (line.empty()) continue;
        if (line == "---") {
            // This may move the slides in memory, so the reference taken above must not be used
            // after it in the same round.
            slides.emplace_back();
        } else if (line.size() >= 7 && line.starts_with("<!--") && line.ends_with("-->")) {
            apply_directive(slide, line);
        } else if (slide.title.empty() && line.front() == '#') {
            // For a line of hashes alone the cut is at line.size(), since passing npos to substr
            // would throw.
            slide.title = inline_markdown_text(line.substr(
                line.find_first_not_of('#') == std::string_view::npos ? line.size() : line.find_first_not_of('#')));
        } else if (line.front() == '|') {
            if (!is_delimiter_row(line)) slide.table.push_back(table_row(line));
        } else if (line.starts_with("- ") || line.starts_with("* ")) {
            slide.bullets.push_back(inline_markdown_text(line.substr(2)));
        } else if (auto item = ordered_item(line)) {
            slide.bullets.push_back(inline_markdown_text(*item));
        } else if (auto heading = heading_text(line)) {
            slide.bullets.push_back(inline_markdown_text(*heading));
        } else {
            slide.bullets.push_back(inline_markdown_text(line));
        }
    }
    // Removes the empty slides that a leading, trailing or doubled `---` leaves.
    std::erase_if(slides, [](const Slide& s) { return !has_text(s); });
    if (slides.empty()) return std::unexpected("the deck has no slides");
    return slides;
}

}  // namespace doc_export
