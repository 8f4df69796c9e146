// Markdown laid out as WordprocessingML into a WordPackage.
#include <cmark-gfm-core-extensions.h>
#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "doc_export/office.hpp"
#include "office/markdown.hpp"
#include "office/package.hpp"
#include "word/package.hpp"

namespace doc_export::detail {

namespace {

// Namespace the hyperlink elements declare for their r:id attribute, so the markup resolves
// without a declaration higher up in the document.
constexpr const char* kRNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Builds the style for one heading level. The level must be 1 to 6, since it indexes the size
// table directly; block() clamps it before calling.
std::string heading_style_xml(int level) {
    // Half-points, as w:sz counts them: level 1 is 36, so 18 pt, and level 6 is 22, so 11 pt.
    static const int sizes[6] = {36, 32, 28, 26, 24, 22};
    const std::string n = std::to_string(level);
    const std::string sz = std::to_string(sizes[level - 1]);
    return "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + n + "\"><w:name w:val=\"Heading " + n +
           "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:keepNext/><w:keepLines/>"
           "<w:spacing w:before=\"240\" w:after=\"60\"/><w:outlineLvl w:val=\"" +
           std::to_string(level - 1) + "\"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val=\"" + sz + "\"/><w:szCs w:val=\"" +
           sz + "\"/></w:rPr></w:style>";
}

// Indents are in twips, 1440 to the inch, so 720 sets a quote in by half an inch on both sides.
const char* kQuoteStyle =
    "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn w:val=\"Normal\"/>"
    "<w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:ind w:left=\"720\" "
    "w:right=\"720\"/></w:pPr><w:rPr><w:i/><w:iCs/></w:rPr></w:style>";
// Removes the spacing after the paragraph and fixes single line spacing (240), so neighbouring
// code blocks don't drift apart. Size 20 is 10 pt.
const char* kPreStyle =
    "<w:style w:type=\"paragraph\" w:styleId=\"HTMLPreformatted\"><w:name w:val=\"HTML Preformatted\"/>"
    "<w:basedOn w:val=\"Normal\"/><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>"
    "<w:rPr><w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" w:cs=\"Courier New\"/><w:sz w:val=\"20\"/>"
    "<w:szCs w:val=\"20\"/></w:rPr></w:style>";
// Adds only the left indent and inherits the fixed-width font from HTMLPreformatted, so that style
// has to be in the package too; block() asks for both.
const char* kQuotedPreStyle =
    "<w:style w:type=\"paragraph\" w:styleId=\"HTMLQuotedPreformatted\"><w:name w:val=\"HTML Quoted Preformatted\"/>"
    "<w:basedOn w:val=\"HTMLPreformatted\"/><w:pPr><w:ind w:left=\"720\"/></w:pPr></w:style>";
// The rule is the bottom border of a paragraph that has no text.
const char* kBreakStyle =
    "<w:style w:type=\"paragraph\" w:styleId=\"HTMLThematicBreak\"><w:name w:val=\"HTML Thematic Break\"/>"
    "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" "
    "w:space=\"1\" w:color=\"auto\"/></w:pBdr></w:pPr></w:style>";
// A character style, because inline code is a run within a paragraph whose own style must stay.
const char* kCodeStyle =
    "<w:style w:type=\"character\" w:styleId=\"HTMLCode\"><w:name w:val=\"HTML Code\"/><w:rPr><w:rFonts "
    "w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" w:cs=\"Courier New\"/><w:sz w:val=\"20\"/><w:szCs "
    "w:val=\"20\"/></w:rPr></w:style>";

// Percent-encodes what a relationship target URI can't hold as is.
std::string uri_escape(std::string_view url) {
    // An existing percent sign passes through, so a URL that is already escaped isn't escaped
    // twice. Other bytes go one at a time: "a b" becomes "a%20b", and a two-byte UTF-8 character
    // becomes two escapes.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The text of every text-like node below `n` (line breaks as spaces), walked without recursion
// so that any depth of nesting is safe.
void collect_text(cmark_node* n, std::string& out) {
    cmark_iter* it = cmark_iter_new(n);
    for (auto ev = cmark_iter_next(it); ev != CMARK_EVENT_DONE; ev = cmark_iter_next(it)) {
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node* c = cmark_iter_get_node(it);
        // The start node is visited as well, but only what lies below it counts.
        if (c == n) continue;
        auto t = cmark_node_get_type(c);
        if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE || t == CMARK_NODE_CODE_BLOCK) {
            // Block paragraphs carry no literal of their own; their text arrives through the child
            // nodes. The branch below only puts a space before a non-empty paragraph, so "one" and
            // "two" from two list items become "one two".
            if (const char* lit = cmark_node_get_literal(c)) out += lit;
        } else if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK ||
                   (cmark_node_first_child(c) && !out.empty() && out.back() != ' ' && t == CMARK_NODE_PARAGRAPH)) {
            out += ' ';
        }
    }
    cmark_iter_free(it);
}

// Case and spaces are ignored, so "<BR />" is reduced to "<br/>" and matches. A tag with
// attributes doesn't.
bool is_line_break_html(std::string_view html) {
    std::string h = common::text::ascii_lower(html);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return h == "<br>" || h == "<br/>";
}

// Formatting gathered on the way down the inline tree. It is passed by value, so what an emphasis
// or link node switches on reaches its descendants and not its siblings.
struct Fmt {
    bool bold = false, italic = false, strike = false, code = false, link = false;
};

// A picture already stored in the package: its relationship id and its displayed size in EMU,
// after scaling.
struct Placed {
    std::string rel;
    long long cx, cy;
};

}  // namespace

// Walks the markdown tree and writes the body. Friend of WordPackage.
class Layout {
public:
    // Keeps references to both arguments, so the package and the reader must outlive this object.
    Layout(WordPackage& p, const ImageReader& read_image) : p_(p), read_image_(read_image) {}

    // Lays out the block children of a node in order, appending to out_. Quotes come back here
    // through block(), which passes the indent in twips and the quote flag down unchanged or
    // switched on.
    void blocks(cmark_node* parent, int depth_indent, bool in_quote) {
        if (too_deep(parent)) return;
        Nested nested(nesting_);
        cmark_node* prev = nullptr;
        for (auto n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
            // Word joins adjacent tables into one; keep them apart.
            if (prev && node_type(prev) == "table" && node_type(n) == "table") out_ += "<w:p/>";
            block(n, depth_indent, in_quote);
            prev = n;
        }
    }

    // Layout goes on after a problem: what can't be shown is skipped and reported here, each
    // message once.
    std::vector<std::string> warnings;
    // The body markup, built strictly by appending, so each method must close the elements it
    // opens before it returns. lay_markdown() moves it into the package at the end.
    std::string out_;

private:
    void warn(std::string w) {
        // The same message can arise for many nodes, so repeats are dropped.
        if (std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(std::move(w));
    }

    // Lists, quotes and emphasis nest without bound in markdown; each level costs stack, so
    // below a fixed depth the rest is laid out as one plain paragraph.
    static constexpr int kMaxNesting = 48;
    // Counts one open level for as long as it is in scope, so each early return and the end of the
    // function give the level back.
    struct Nested {
        int& depth;
        explicit Nested(int& d) : depth(d) { ++depth; }
        ~Nested() { --depth; }
    };
    // Called before a Nested is made; true means the content has been dealt with and the caller
    // must return at once. With 47 levels open the next one is still laid out normally, and the
    // one after that is flattened.
    bool too_deep(cmark_node* n) {
        if (nesting_ < kMaxNesting) return false;
        std::string text;
        collect_text(n, text);
        warn("Content nested too deeply was laid out as plain text.");
        // Still true with no text to write, because descending further is what has to be
        // prevented.
        if (text.empty()) return true;
        if (in_paragraph_) {
            out_ += "<w:r>";
            text_runs(text);
            out_ += "</w:r>";
        } else {
            out_ += "<w:p><w:r>";
            text_runs(text);
            out_ += "</w:r></w:p>";
        }
        return true;
    }
    // Shared by blocks(), list() and inlines(), since they call one another on the same stack. A
    // paragraph inside two quotes therefore has both quotes, the document and its own inlines
    // counted.
    int nesting_ = 0;
    bool in_paragraph_ = false;

    // Paragraph properties, or nothing when there are none. The schema wants w:pStyle first, so
    // the style goes ahead of the extra markup.
    static std::string ppr(const std::string& style, const std::string& extra) {
        if (style.empty() && extra.empty()) return "";
        std::string x = "<w:pPr>";
        if (!style.empty()) x += "<w:pStyle w:val=\"" + style + "\"/>";
        return x + extra + "</w:pPr>";
    }
    // Zero writes no element at all, which leaves the left indent of the paragraph's style in
    // force; an explicit value would override it.
    static std::string indent(int twips) {
        return twips > 0 ? "<w:ind w:left=\"" + std::to_string(twips) + "\"/>" : "";
    }

    // The lead is finished run markup, such as a task list's checkbox. It goes after the
    // properties because w:pPr must be the first child of w:p.
    void paragraph(const std::string& style, const std::string& extra, cmark_node* inl, const std::string& lead = "",
                   Fmt f = {}) {
        out_ += "<w:p>" + ppr(style, extra) + lead;
        in_paragraph_ = true;
        inlines(inl, f);
        in_paragraph_ = false;
        out_ += "</w:p>";
    }

    // Writes one block. Styles are requested from the package just before the paragraph that names
    // them, so a document without quotes or code doesn't ask for theirs.
    void block(cmark_node* n, int ind, bool in_quote) {
        auto type = cmark_node_get_type(n);
        // The table extension registers its node types at run time, so they can't be case labels
        // and are matched by name after the switch.
        auto tname = node_type(n);
        switch (type) {
            case CMARK_NODE_PARAGRAPH:
                paragraph(in_quote ? quote_style() : "", indent(ind), n);
                return;
            case CMARK_NODE_HEADING: {
                int level = std::clamp(cmark_node_get_heading_level(n), 1, 6);
                std::string id = "Heading" + std::to_string(level);
                p_.ensure_style(id, heading_style_xml(level));
                paragraph(id, indent(ind), n);
                return;
            }
            case CMARK_NODE_BLOCK_QUOTE:
                blocks(n, ind, true);
                return;
            case CMARK_NODE_CODE_BLOCK: {
                p_.ensure_style("HTMLPreformatted", kPreStyle);
                std::string style = "HTMLPreformatted";
                if (in_quote) {
                    p_.ensure_style("HTMLQuotedPreformatted", kQuotedPreStyle);
                    style = "HTMLQuotedPreformatted";
                }
                // The literal may be null, and a string_view can't be built from a null pointer.
                std::string_view code = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
                // The parser ends a code block's text with a line feed, which would show as an
                // empty last line. "a\nb\n" becomes one paragraph holding a, a break and b.
                if (code.ends_with('\n')) code.remove_suffix(1);
                out_ += "<w:p>" + ppr(style, indent(ind)) + "<w:r>";
                text_runs(code);
                out_ += "</w:r></w:p>";
                return;
            }
            case CMARK_NODE_THEMATIC_BREAK:
                p_.ensure_style("HTMLThematicBreak", kBreakStyle);
                out_ += "<w:p>" + ppr("HTMLThematicBreak", indent(ind)) + "</w:p>";
                return;
            case CMARK_NODE_HTML_BLOCK: {
                std::string_view html = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
                // Comments carry no content.
                if (!common::text::trim_white(html).starts_with("<!--")) warn("An HTML block was left out.");
                return;
            }
            case CMARK_NODE_LIST:
                // A list reached from here starts at level 0, even inside a quote within another
                // list; only list() calling itself raises the level.
                list(n, ind, in_quote, 0);
                return;
            default:
                break;
        }
        if (tname == "table") {
            table(n);
            return;
        }
        warn("A " + std::string(tname) + " block was left out.");
    }

    std::string quote_style() {
        p_.ensure_style("Quote", kQuoteStyle);
        return "Quote";
    }

    // Lays out one list. The first block of each item carries the number or bullet, and the item's
    // later blocks follow as unnumbered content indented beneath it.
    void list(cmark_node* n, int ind, bool in_quote, int level) {
        if (too_deep(n)) return;
        Nested nested(nesting_);
        bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        // An ordered list may begin at any number, 0 included. Bullets have no start, so they pass
        // 1.
        int start = ordered ? std::max(0, cmark_node_get_list_start(n)) : 1;
        // Word has nine list levels, 0 to 8; deeper lists share the last one.
        int lvl = std::min(level, 8);
        // Each list requests its own numbering id, so two separate lists don't run on from each
        // other's numbers.
        int num = p_.new_list(ordered, lvl, start);
        std::string style = p_.has_style("ListParagraph") ? "ListParagraph" : "";
        std::string numpr = "<w:numPr><w:ilvl w:val=\"" + std::to_string(lvl) + "\"/><w:numId w:val=\"" +
                            std::to_string(num) + "\"/></w:numPr>";
        // Indent in twips for the item's unnumbered blocks: 360 at level 0, 720 at level 1. The
        // maximum keeps the indent already inherited when the list itself sits further in.
        int body_ind = std::max(ind, 360 * (lvl + 1));
        for (auto item = cmark_node_first_child(n); item; item = cmark_node_next(item)) {
            std::string lead;
            // The checkbox is ordinary text in front of the item: U+2612 when checked, U+2610 when
            // not, each with a trailing space.
            if (node_type(item) == "tasklist")
                lead =
                    run(cmark_gfm_extensions_get_tasklist_item_checked(item) ? "\xE2\x98\x92 " : "\xE2\x98\x90 ", {});
            bool numbered = false;
            for (auto c = cmark_node_first_child(item); c; c = cmark_node_next(c)) {
                auto t = cmark_node_get_type(c);
                if (!numbered) {
                    numbered = true;
                    if (t == CMARK_NODE_PARAGRAPH) {
                        paragraph(in_quote ? quote_style() : style, numpr, c, lead);
                        continue;
                    }
                    // An item that opens with something other than a paragraph, such as a code
                    // block or another list, still needs its marker, so an empty numbered
                    // paragraph holds it and the block follows.
                    out_ += "<w:p>" + ppr(style, numpr) + lead + "</w:p>";
                }
                if (t == CMARK_NODE_LIST)
                    list(c, body_ind, in_quote, level + 1);
                else
                    block(c, body_ind, in_quote);
            }
            // An item with no content keeps its place in the numbering.
            if (!numbered) out_ += "<w:p>" + ppr(style, numpr) + lead + "</w:p>";
        }
    }

    void table(cmark_node* n) {
        // At least one column, since the text width is divided by this count.
        int cols = std::max<int>(1, cmark_gfm_extensions_get_table_columns(n));
        const uint8_t* align = cmark_gfm_extensions_get_table_alignments(n);
        // EMU to twips: 914400 / 1440 = 635 EMU each. The column division rounds down, so 9360
        // twips over 7 columns gives 1337 each and leaves 1 over.
        long long width = p_.text_width_emu() / 635;
        long long colw = width / cols;
        out_ += "<w:tbl><w:tblPr>";
        if (p_.has_style("TableGrid")) out_ += "<w:tblStyle w:val=\"TableGrid\"/>";
        // The unit is a fiftieth of a percent, so 5000 is the full text width.
        out_ += "<w:tblW w:w=\"5000\" w:type=\"pct\"/>";
        // Without the template's grid style the table would have no lines, so the borders are
        // written directly. They go between w:tblW and w:tblLook because the schema fixes that
        // order.
        if (!p_.has_style("TableGrid")) {
            out_ += "<w:tblBorders>";
            for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
                out_ += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
            out_ += "</w:tblBorders>";
        }
        out_ +=
            "<w:tblLook w:val=\"04A0\" w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"1\" w:lastColumn=\"0\" "
            "w:noHBand=\"0\" w:noVBand=\"1\"/></w:tblPr><w:tblGrid>";
        for (int c = 0; c < cols; ++c) out_ += "<w:gridCol w:w=\"" + std::to_string(colw) + "\"/>";
        out_ += "</w:tblGrid>";
        for (auto row = cmark_node_first_child(n); row; row = cmark_node_next(row)) {
            bool header = node_type(row) == "table_header" || cmark_gfm_extensions_get_table_row_is_header(row);
            out_ += "<w:tr>";
            // Word repeats a row marked this way at the top of each page the table runs on to.
            if (header) out_ += "<w:trPr><w:tblHeader/></w:trPr>";
            int c = 0;
            for (auto cell = cmark_node_first_child(row); cell && c < cols; cell = cmark_node_next(cell), ++c)
                table_cell(cell, colw, align ? align[c] : 0, header);
            // Short rows are filled up with empty cells, so that each row matches the grid; the
            // loop above stops at the grid's width.
            for (; c < cols; ++c) table_cell(nullptr, colw, 0, header);
            out_ += "</w:tr>";
        }
        out_ += "</w:tbl>";
    }

    // The paragraph is written even for a null cell, because a w:tc without one is invalid.
    void table_cell(cmark_node* cell, long long colw, uint8_t align, bool header) {
        out_ += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(colw) + "\" w:type=\"dxa\"/></w:tcPr><w:p>";
        // The extension gives alignment as a letter, or 0 when none was set. Left and unset need
        // no markup.
        const char* jc = align == 'r' ? "right" : align == 'c' ? "center" : nullptr;
        if (jc) out_ += std::string("<w:pPr><w:jc w:val=\"") + jc + "\"/></w:pPr>";
        Fmt f;
        f.bold = header;
        if (cell) inlines(cell, f);
        out_ += "</w:p></w:tc>";
    }

    // The order of the elements follows the schema's sequence for run properties, so a new
    // property has to go in at its proper place and not simply at the end.
    static std::string rpr(const Fmt& f) {
        std::string r;
        if (f.code) r += "<w:rStyle w:val=\"HTMLCode\"/>";
        if (f.bold) r += "<w:b/><w:bCs/>";
        if (f.italic) r += "<w:i/><w:iCs/>";
        if (f.strike) r += "<w:strike/>";
        if (f.link) r += "<w:color w:val=\"0000FF\" w:themeColor=\"hyperlink\"/><w:u w:val=\"single\"/>";
        return r.empty() ? r : "<w:rPr>" + r + "</w:rPr>";
    }

    // A <w:t>; spaces at its ends are kept only when marked.
    static std::string wt(std::string_view text) {
        bool keep = !text.empty() && (text.front() == ' ' || text.back() == ' ');
        return (keep ? "<w:t xml:space=\"preserve\">" : "<w:t>") + xml_text(text) + "</w:t>";
    }

    // One complete run for text without line breaks or tabs; text that may hold them goes through
    // text_runs() inside a run the caller opens.
    static std::string run(std::string_view text, const Fmt& f) { return "<w:r>" + rpr(f) + wt(text) + "</w:r>"; }

    // Text inside an open <w:r>: tabs and line breaks become their own elements.
    void text_runs(std::string_view text) {
        std::size_t start = 0;
        // Runs one step past the end so that the last piece is flushed too. For "a\tb", i = 1
        // writes a and the tab, and i = 3 writes b. Empty pieces write nothing.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != '\n' && text[i] != '\t') continue;
            if (i > start) out_ += wt(text.substr(start, i - start));
            if (i < text.size()) out_ += text[i] == '\n' ? "<w:br/>" : "<w:tab/>";
            start = i + 1;
        }
    }

    void inlines(cmark_node* parent, Fmt f) {
        if (too_deep(parent)) return;
        Nested nested(nesting_);
        for (auto n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) inline_node(n, f);
    }

    void inline_node(cmark_node* n, Fmt f) {
        switch (cmark_node_get_type(n)) {
            case CMARK_NODE_TEXT: {
                std::string_view t = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
                out_ += "<w:r>" + rpr(f);
                text_runs(t);
                out_ += "</w:r>";
                return;
            }
            case CMARK_NODE_CODE: {
                p_.ensure_style("HTMLCode", kCodeStyle);
                Fmt c = f;
                c.code = true;
                // Inline code keeps the surrounding bold, italic or link formatting, because the
                // flag is set on a copy of it.
                out_ += run(cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "", c);
                return;
            }
            case CMARK_NODE_SOFTBREAK:
                // A line ending in the source is only a space in the text. wt() marks it to be
                // preserved, or Word would drop it and join the two words.
                out_ += run(" ", f);
                return;
            case CMARK_NODE_LINEBREAK:
                out_ += "<w:r><w:br/></w:r>";
                return;
            case CMARK_NODE_EMPH:
                f.italic = true;
                inlines(n, f);
                return;
            case CMARK_NODE_STRONG:
                f.bold = true;
                inlines(n, f);
                return;
            case CMARK_NODE_LINK:
                link(n, f);
                return;
            case CMARK_NODE_IMAGE:
                image(n);
                return;
            case CMARK_NODE_HTML_INLINE: {
                std::string_view html = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
                // A line break is the one inline tag carried over. Comments vanish silently and
                // other tags are reported, while the text between tags consists of separate nodes
                // and is kept.
                if (is_line_break_html(html))
                    out_ += "<w:r><w:br/></w:r>";
                else if (!html.starts_with("<!--"))
                    warn("Inline HTML was left out.");
                return;
            }
            default:
                break;
        }
        if (node_type(n) == "strikethrough") {
            f.strike = true;
            inlines(n, f);
            return;
        }
        // An inline type not handled above still has its children laid out, so the text inside it
        // isn't lost.
        inlines(n, f);
    }

    // Writes a hyperlink around the link's content. A link without a target, or one within another
    // link, is reduced to its content, since hyperlinks aren't nested.
    void link(cmark_node* n, Fmt f) {
        std::string url = cmark_node_get_url(n) ? cmark_node_get_url(n) : "";
        if (url.empty() || f.link) {
            inlines(n, f);
            return;
        }
        f.link = true;
        // A fragment points inside the document, so it becomes a bookmark anchor and needs no
        // relationship: "#intro" refers to the name intro.
        if (url.starts_with('#')) {
            out_ += "<w:hyperlink w:anchor=\"" + xml_text(url.substr(1)) + "\">";
        } else {
            // Indexing inserts an empty id for a new URL, which is then filled through the
            // reference. Later links to the same URL reuse that relationship.
            auto& rel = links_[url];
            if (rel.empty()) rel = p_.add_relationship("hyperlink", uri_escape(url), true);
            out_ += "<w:hyperlink r:id=\"" + rel + "\" xmlns:r=\"" + kRNs + "\">";
        }
        inlines(n, f);
        out_ += "</w:hyperlink>";
    }

    // Places a picture as an inline drawing. The first use of a reference reads, checks and stores
    // the file; later uses take the stored relationship and size, with their own alternative text.
    void image(cmark_node* n) {
        std::string ref = cmark_node_get_url(n) ? cmark_node_get_url(n) : "";
        std::string alt;
        collect_text(n, alt);
        auto it = placed_.find(ref);
        if (it == placed_.end()) {
            std::optional<Bytes> read;
            // A reference that failed before isn't read again, and an empty reader counts as
            // finding nothing.
            if (!missing_.contains(ref) && read_image_) read = read_image_(ref);
            if (!read) {
                missing_.insert(ref);
                warn("The image " + ref + " wasn't found, so it was left out.");
                return;
            }
            const auto& b = *read;
            auto starts = [&](std::string_view sig) { return std::string_view(b).starts_with(sig); };
            // The type comes from the leading bytes, not from the file name, so a JPEG named .png
            // is still stored as jpeg. No match leaves the extension empty, which is rejected
            // below.
            std::string ext = starts("\x89PNG")    ? "png"
                              : starts("\xFF\xD8") ? "jpeg"
                              : starts("GIF8")     ? "gif"
                              : starts("BM")       ? "bmp"
                                                   : "";
            int w = 0, h = 0, comp = 0;
            // stb_image takes the length as an int, so the size is checked before the cast. The
            // call reads the dimensions without decoding the pixels.
            if (ext.empty() || b.size() > 0x7FFFFFFF ||
                !stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(b.data()), static_cast<int>(b.size()), &w, &h,
                                       &comp) ||
                w <= 0 || h <= 0) {
                warn("The image " + ref + " isn't a PNG, JPEG, GIF or BMP picture, so it was left out.");
                return;
            }
            // 96 pixels to the inch, shrunk to fit the text area.
            double cx = w * 9525.0, cy = h * 9525.0;
            // Both sides share one factor, and 1.0 keeps small pictures from being enlarged. With
            // a text area 5943600 EMU wide, 1920 by 1080 pixels is 18288000 by 10287000 EMU, so
            // the factor is 0.325 and the result about 5943600 by 3343275.
            double scale = std::min({1.0, p_.text_width_emu() / cx, p_.text_height_emu() / cy});
            Placed pl{p_.add_media(b, ext), static_cast<long long>(cx * scale), static_cast<long long>(cy * scale)};
            it = placed_.emplace(ref, pl).first;
            const auto slash = ref.rfind('/');
            // The part after the last slash names the drawing: "img/a.png" gives "a.png".
            names_[ref] = slash == std::string::npos ? ref : ref.substr(slash + 1);
        }
        // Each placement takes a new drawing id, even when the picture is reused, because the ids
        // should be unique within a document.
        out_ += "<w:r>" +
                inline_picture(it->second.rel, it->second.cx, it->second.cy, p_.next_drawing_id(), names_[ref], alt) +
                "</w:r>";
    }

    WordPackage& p_;
    const ImageReader& read_image_;
    std::set<std::string> missing_;  // read once and not found
    // Link URL as written in the markdown, before escaping, to its relationship id.
    std::map<std::string, std::string> links_;
    // Image reference to its stored picture; only images that passed the checks get in.
    std::map<std::string, Placed> placed_;
    std::map<std::string, std::string> names_;
};

// Lists the image URLs in order of first appearance, without repeats or empty ones, so a caller
// can gather the pictures beforehand. The parser options match those of lay_markdown(), so both
// see the same syntax.
std::vector<std::string> image_references_of(std::string_view markdown) {
    auto doc = parse_gfm(markdown, {.table = true, .strikethrough = true, .tasklist = true});
    std::vector<std::string> refs;
    cmark_iter* it = cmark_iter_new(doc.get());
    for (auto ev = cmark_iter_next(it); ev != CMARK_EVENT_DONE; ev = cmark_iter_next(it)) {
        cmark_node* n = cmark_iter_get_node(it);
        // An image has children and so is met twice, on entry and on exit; only the entry counts.
        if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(n) != CMARK_NODE_IMAGE) continue;
        std::string url = cmark_node_get_url(n) ? cmark_node_get_url(n) : "";
        if (!url.empty() && std::find(refs.begin(), refs.end(), url) == refs.end()) refs.push_back(url);
    }
    cmark_iter_free(it);
    return refs;
}

// Replaces the package's body with the laid-out markdown and returns the warnings. If parsing
// fails, the error is returned before the body or the styles are touched.
Result<std::vector<std::string>> WordPackage::lay_markdown(std::string_view markdown, const ImageReader& read_image) {
    // The parser passes invalid UTF-8 through, and XML can't hold it.
    const std::string text = common::utf8::lossy(markdown);
    auto doc = parse_gfm(text, {.table = true, .strikethrough = true, .tasklist = true});
    if (!doc) return std::unexpected(std::string("the markdown can't be read"));
    // Body paragraphs rely on the default paragraph style; a template without one gets Normal.
    if (!has_default_paragraph_style_)
        ensure_style("Normal",
                     "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                     "<w:qFormat/></w:style>");
    Layout layout(*this, read_image);
    // A rough guess at how much the markup expands, to save reallocations; the string still grows
    // if it falls short.
    layout.out_.reserve(markdown.size() * 3);
    layout.blocks(doc.get(), 0, false);
    // The body is handed over only once the whole tree has been laid out.
    body_ = std::move(layout.out_);
    return std::move(layout.warnings);
}

}  // namespace doc_export::detail
