// HTML decks: every outermost `.slide` element becomes a slide; its first heading is the
// title, its blocks the body lines, its first table the table and `aside.notes` the notes.
#include <gumbo.h>

#include <algorithm>
#include <memory>

#include "common/text.hpp"
#include "doc_export/deck.hpp"
#include "html/depth.hpp"
#include "office/package.hpp"

namespace doc_export {
namespace {

using Node = const GumboNode*;

bool is_element(Node n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }
bool is_text(Node n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

std::string tag(Node n) {
    if (!is_element(n)) return {};
    const GumboElement& e = n->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    return common::text::ascii_lower(std::string_view(piece.data, piece.length));
}

const GumboVector& children(Node n) { return n->v.element.children; }

const char* attr(Node n, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
    return a ? a->value : nullptr;
}

std::vector<std::string> class_tokens(Node n) {
    std::vector<std::string> out;
    const char* c = attr(n, "class");
    if (!c) return out;
    std::string_view s(c);
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = s.find_first_not_of(" \t\n\f\r", i);
        if (b == std::string_view::npos) break;
        auto e = s.find_first_of(" \t\n\f\r", b);
        out.emplace_back(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        i = e == std::string_view::npos ? s.size() : e;
    }
    return out;
}

bool has_class(Node n, std::string_view name, bool any_case) {
    for (const auto& t : class_tokens(n))
        if (any_case ? common::text::ascii_lower(t) == name : t == name) return true;
    return false;
}

bool is_skipped(Node n) {
    static constexpr std::string_view kSkipped[] = {"svg", "nav", "style", "script", "template", "noscript"};
    const auto t = tag(n);
    if (std::ranges::find(kSkipped, t) != std::end(kSkipped)) return true;
    const char* hidden = attr(n, "aria-hidden");
    return hidden && common::text::ascii_lower(hidden) == "true";
}

bool is_notes(Node n) { return has_class(n, "notes", true) && (tag(n) == "aside" || attr(n, "data-notes")); }

bool is_block_tag(std::string_view name) {
    static constexpr std::string_view kBlocks[] = {
        "p",     "ul",     "ol",     "li",     "dl",      "dt",      "dd",         "h1",        "h2",
        "h3",    "h4",     "h5",     "h6",     "hr",      "div",     "pre",        "main",      "aside",
        "table", "header", "footer", "figure", "section", "article", "blockquote", "figcaption"};
    return std::ranges::find(kBlocks, name) != std::end(kBlocks);
}

template <class F>
void for_children(Node n, F&& f) {
    const auto& c = children(n);
    for (unsigned i = 0; i < c.length; ++i) f(static_cast<Node>(c.data[i]));
}

void collect_text_into(Node n, std::string& buf, bool skip_notes) {
    for_children(n, [&](Node c) {
        if (is_text(c)) {
            buf += c->v.text.text;
        } else if (is_element(c)) {
            if (tag(c) == "br")
                buf += ' ';
            else if (is_skipped(c) || (skip_notes && is_notes(c)))
                return;
            else
                collect_text_into(c, buf, skip_notes);
        }
    });
}

// Length of the Unicode white-space code point at i, or 0.
std::size_t space_len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c0 = b(0);
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
    if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (c0 == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80)
        return 3;
    if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

std::string collapse_ws(std::string_view s) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t len = space_len(s, i)) {
            gap = true;
            i += len;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += s[i++];
    }
    return out;
}

std::string text_of(Node n, bool skip_notes = true) {
    std::string buf;
    collect_text_into(n, buf, skip_notes);
    return collapse_ws(buf);
}

void push_line(std::vector<std::string>& lines, std::string text) {
    if (text.empty() || (!lines.empty() && lines.back() == text)) return;
    lines.push_back(std::move(text));
}

Node find_title(Node n) {
    Node found = nullptr;
    for_children(n, [&](Node c) {
        if (found || !is_element(c)) return;
        const auto t = tag(c);
        if ((t == "h1" || t == "h2" || t == "h3") && !text_of(c).empty()) {
            found = c;
            return;
        }
        if (is_skipped(c) || is_notes(c) || t == "table") return;
        found = find_title(c);
    });
    return found;
}

void collect_notes(Node n, std::vector<std::string>& notes) {
    for_children(n, [&](Node c) {
        if (!is_element(c)) return;
        if (is_notes(c)) {
            std::string buf;
            collect_text_into(c, buf, false);
            if (auto note = collapse_ws(buf); !note.empty()) notes.push_back(std::move(note));
            return;
        }
        if (!is_skipped(c)) collect_notes(c, notes);
    });
}

bool is_aria_hidden(Node n) {
    const char* hidden = attr(n, "aria-hidden");
    return hidden && common::text::ascii_lower(hidden) == "true";
}

bool slide_has_visuals(Node n) {
    bool found = false;
    for_children(n, [&](Node c) {
        if (found || !is_element(c) || is_notes(c) || is_aria_hidden(c)) return;
        const auto t = tag(c);
        if (t == "svg" || t == "img")
            found = true;
        else if (!is_skipped(c))
            found = slide_has_visuals(c);
    });
    return found;
}

bool has_block_or_special_descendant(Node n, Node title) {
    bool found = false;
    for_children(n, [&](Node c) {
        if (found || !is_element(c)) return;
        found = c == title || is_notes(c) || is_block_tag(tag(c)) || has_block_or_special_descendant(c, title);
    });
    return found;
}

template <class F>
void for_descendants(Node n, const F& f) {
    for_children(n, [&](Node c) {
        if (!is_element(c)) return;
        f(c);
        for_descendants(c, f);
    });
}

std::vector<std::vector<std::string>> extract_table(Node table) {
    std::vector<std::vector<std::string>> rows;
    for_descendants(table, [&](Node tr) {
        if (tag(tr) != "tr") return;
        std::vector<std::string> cells;
        for_descendants(tr, [&](Node c) {
            if (auto t = tag(c); t == "th" || t == "td") cells.push_back(text_of(c));
        });
        if (std::ranges::any_of(cells, [](const std::string& s) { return !s.empty(); }))
            rows.push_back(std::move(cells));
    });
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.size());
    for (auto& r : rows) r.resize(width);
    return rows;
}

void flush_pending(std::string& pending, Slide& slide) {
    push_line(slide.bullets, collapse_ws(pending));
    pending.clear();
}

void collect_body(Node n, Node title, Slide& slide, std::string& pending) {
    for_children(n, [&](Node c) {
        if (is_text(c)) {
            pending += c->v.text.text;
            return;
        }
        if (!is_element(c)) return;
        const auto t = tag(c);
        if (t == "br") {
            pending += ' ';
        } else if (c == title || is_notes(c) || is_skipped(c)) {
        } else if (t == "table") {
            flush_pending(pending, slide);
            auto rows = extract_table(c);
            if (rows.empty()) return;
            if (slide.table.empty()) {
                slide.table = std::move(rows);
                return;
            }
            for (const auto& row : rows) {
                std::string line;
                for (std::size_t i = 0; i < row.size(); ++i) line += (i ? " — " : "") + row[i];
                push_line(slide.bullets, std::move(line));
            }
        } else if (is_block_tag(t)) {
            flush_pending(pending, slide);
            if (has_block_or_special_descendant(c, title))
                collect_body(c, title, slide, pending);
            else
                push_line(slide.bullets, text_of(c));
        } else if (has_block_or_special_descendant(c, title)) {
            flush_pending(pending, slide);
            collect_body(c, title, slide, pending);
        } else {
            collect_text_into(c, pending, true);
        }
    });
    flush_pending(pending, slide);
}

// Outermost `.slide` elements outside templates, scripts and styles, in document order.
void find_slides(Node n, bool inside, std::vector<Node>& out) {
    for_children(n, [&](Node c) {
        if (!is_element(c)) return;
        if (!inside && has_class(c, "slide", false)) out.push_back(c);
        const auto t = tag(c);
        const bool blocks = inside || t == "style" || t == "template" || t == "script" || has_class(c, "slide", true);
        find_slides(c, blocks, out);
    });
}

std::string slide_class(Node n, bool first, const Slide& s) {
    static constexpr std::string_view kLead[] = {"lead", "hero", "cover", "title-slide", "slide-cover"};
    static constexpr std::string_view kSection[] = {"part",    "section",       "divider",
                                                    "chapter", "slide-section", "section-divider"};
    for (const auto& token : class_tokens(n)) {
        const auto t = common::text::ascii_lower(token);
        if (std::ranges::find(kLead, t) != std::end(kLead)) return "lead";
        if (std::ranges::find(kSection, t) != std::end(kSection)) return "section";
    }
    if (first) return "lead";
    if (!s.title.empty() && s.bullets.empty() && s.table.empty()) return "section";
    return "";
}

}  // namespace

Result<HtmlSlides> html_slides(std::string_view html) {
    if (detail::html_nesting(html) > detail::kMaxHtmlNesting)
        return std::unexpected("this artifact nests its elements too deeply to export");
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> doc(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    std::vector<Node> elements;
    find_slides(doc->document, false, elements);
    if (elements.empty()) return std::unexpected("this artifact has no .slide sections to export to PowerPoint");
    HtmlSlides out;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        Node el = elements[i];
        Slide s;
        collect_notes(el, s.notes);
        if (slide_has_visuals(el)) out.visuals = true;
        Node title = find_title(el);
        if (title) s.title = text_of(title);
        std::string pending;
        collect_body(el, title, s, pending);
        s.class_ = slide_class(el, i == 0, s);
        if (!s.title.empty() || !s.bullets.empty() || !s.table.empty()) out.slides.push_back(std::move(s));
    }
    if (out.slides.empty()) return std::unexpected("no slide text was found in this artifact to export to PowerPoint");
    return out;
}

}  // namespace doc_export
