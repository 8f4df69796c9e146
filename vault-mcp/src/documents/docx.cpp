// A Word document's body as markdown: headings from the paragraph styles, numbered and bulleted
// lists from the numbering definitions, tables, links, bold and italic, images as references
// with their alt text.
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "common/text.hpp"
#include "documents/package.hpp"
#include "documents/text.hpp"

namespace vault_mcp::documents {

namespace {

using package::attr;
using package::child;
using package::local;

// The part of a paragraph style that headings and lists need. The defaults, -1 and empty strings,
// mean the style leaves that property unset, so a lookup can go on to the style named in based_on.
struct Style {
    std::string name;  // lower-cased
    std::string based_on;
    int outline = -1;
    std::string num_id;
    int ilvl = -1;
};

// One level of a list definition. The defaults describe a numbered level starting at 1, which is
// also what list_marker uses when a list's definition is not found.
struct Level {
    bool bullet = false;
    bool none = false;
    int start = 1;
};

// A toggle property is on by its mere presence: a "b" element without val is bold, one with val
// "0", "false" or "off" is not, and a missing element counts as off.
bool on(const pugi::xml_node& prop) {
    if (!prop) return false;
    auto v = attr(prop, "val");
    return v.empty() || (v != "0" && v != "false" && v != "off");
}

int to_int(std::string_view s, int fallback) {
    if (s.empty()) return fallback;
    int v = 0;
    bool neg = s.front() == '-';
    if (neg) s.remove_prefix(1);
    // At most nine digits are accepted, so the largest value, 999999999, fits a 32-bit int and the
    // loop can't overflow. A lone "-" ends here too and gives the fallback.
    if (s.empty() || s.size() > 9) return fallback;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return fallback;
        v = v * 10 + (ch - '0');
    }
    return neg ? -v : v;
}

// One finished piece of markdown without the line breaks around it; markdown() chooses those by
// comparing neighbouring blocks.
struct Block {
    std::string text;
    bool list_item = false;
    std::string list;  // which list a list item belongs to
};

// Turns the body into a list of blocks, then joins them. The public maps must be filled before
// read_body runs, because headings, list markers and links are looked up while each paragraph is
// read. The list counters carry over from paragraph to paragraph, so the body has to be read once
// and in document order.
class WordReader {
public:
    std::unordered_map<std::string, Style> styles;
    std::unordered_map<std::string, std::string> num_abstract;              // numId → abstractNumId
    std::unordered_map<std::string, std::array<Level, 9>> abstract_levels;  // abstractNumId → levels
    std::unordered_map<std::string, std::array<int, 9>> start_overrides;    // numId → start (0: none)
    std::unordered_map<std::string, std::string> links;                     // r:id → URL

    void read_styles(const pugi::xml_node& root) {
        for (auto s : root.children()) {
            if (local(s) != "style") continue;
            Style st;
            std::string id(attr(s, "styleId"));
            st.name = common::text::ascii_lower(attr(child(s, "name"), "val"));
            st.based_on = attr(child(s, "basedOn"), "val");
            auto ppr = child(s, "pPr");
            if (auto o = child(ppr, "outlineLvl")) st.outline = to_int(attr(o, "val"), -1);
            if (auto np = child(ppr, "numPr")) {
                st.num_id = attr(child(np, "numId"), "val");
                st.ilvl = to_int(attr(child(np, "ilvl"), "val"), -1);
            }
            // With a duplicate styleId the first definition stays, since emplace doesn't replace
            // an existing entry.
            styles.emplace(std::move(id), std::move(st));
        }
    }

    void read_numbering(const pugi::xml_node& root) {
        for (auto n : root.children()) {
            if (local(n) == "abstractNum") {
                std::array<Level, 9> levels{};
                for (auto l : n.children()) {
                    if (local(l) != "lvl") continue;
                    int i = to_int(attr(l, "ilvl"), -1);
                    // A missing or malformed ilvl becomes -1 and is skipped here, which keeps the
                    // index inside the nine-element array.
                    if (i < 0 || i > 8) continue;
                    auto fmt = attr(child(l, "numFmt"), "val");
                    levels[i].bullet = fmt == "bullet";
                    // Formats other than "bullet" and "none", such as letters or roman numerals,
                    // set neither flag, so their items are written with decimal numbers.
                    levels[i].none = fmt == "none";
                    levels[i].start = to_int(attr(child(l, "start"), "val"), 1);
                }
                abstract_levels[std::string(attr(n, "abstractNumId"))] = levels;
            } else if (local(n) == "num") {
                std::string id(attr(n, "numId"));
                num_abstract[id] = attr(child(n, "abstractNumId"), "val");
                std::array<int, 9> starts{};
                for (auto o : n.children()) {
                    if (local(o) != "lvlOverride") continue;
                    int i = to_int(attr(o, "ilvl"), -1);
                    auto so = child(o, "startOverride");
                    if (i >= 0 && i <= 8 && so) starts[i] = to_int(attr(so, "val"), 1);
                }
                // Stored for a num without overrides as well, as nine zeros, so the array exists
                // for each numId that num_abstract knows.
                start_overrides[id] = starts;
            }
        }
    }

    void read_body(const pugi::xml_node& body) {
        for (auto n : body.children()) block_level(n);
    }

    std::string markdown() const {
        std::string out;
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (i > 0) {
                const auto &a = blocks_[i - 1], &b = blocks_[i];
                // Items of the same list are joined by a single line break, so the list stays
                // tight and holds no blank line at which word_parts could cut it. Everything else,
                // including two different lists in a row, gets a blank line between.
                out += a.list_item && b.list_item && a.list == b.list ? "\n" : "\n\n";
            }
            out += blocks_[i].text;
        }
        return out;
    }

private:
    std::vector<Block> blocks_;
    // Each slot holds the last number given at its level, so before the first item it is one below
    // the start.
    std::unordered_map<std::string, std::array<int, 9>> counters_;  // abstractNumId → counters
    std::unordered_set<std::string> started_;                       // numIds met so far
    // Nested items take this value too, so a bullet below a numbered item stays in that item's
    // list even when it comes from another definition.
    std::string list_;  // the abstract definition of the latest top-level list item

    // Wrappers such as content controls are entered recursively, and their paragraphs land in the
    // same block list. Elements not named here are dropped; as "ins" and "moveTo" are entered but
    // "del" and "moveFrom" are not, tracked changes read as if accepted. The nesting limit checked
    // in Package::xml bounds the recursion.
    void block_level(const pugi::xml_node& n) {
        auto name = local(n);
        if (name == "p") {
            paragraph(n);
        } else if (name == "tbl") {
            auto t = table(n);
            if (!t.empty()) blocks_.push_back({std::move(t), false, {}});
        } else if (name == "sdt") {
            for (auto c : child(n, "sdtContent").children()) block_level(c);
        } else if (name == "customXml" || name == "ins" || name == "moveTo") {
            for (auto c : n.children()) block_level(c);
        } else if (name == "AlternateContent") {
            for (auto c : child(n, "Choice").children()) block_level(c);
        }
    }

    // The style chain from the paragraph's own style up its basedOn links.
    template <class F>
    void for_styles(std::string id, F&& f) const {
        // Stops after 16 styles, so basedOn links that form a circle can't loop forever. The
        // callback ends the walk earlier by returning true.
        for (int guard = 0; guard < 16 && !id.empty(); ++guard) {
            auto it = styles.find(id);
            if (it == styles.end()) return;
            if (f(it->first, it->second)) return;
            id = it->second.based_on;
        }
    }

    int heading_level(const pugi::xml_node& ppr, const std::string& style_id) const {
        // An outline level set on the paragraph itself wins over its style. Outline levels count
        // from 0, so 0 gives heading level 1.
        if (auto o = child(ppr, "outlineLvl")) {
            int v = to_int(attr(o, "val"), -1);
            if (v >= 0 && v <= 8) return v + 1;
        }
        int level = 0;
        for_styles(style_id, [&](const std::string& id, const Style& s) {
            // Matches exactly "heading " plus one digit: "heading 3" has nine characters and its
            // last one gives level 3. Names were lower-cased in read_styles, so "Heading 3"
            // matches as well.
            if (s.name.starts_with("heading ") && s.name.size() == 9 && s.name[8] >= '1' && s.name[8] <= '9')
                level = s.name[8] - '0';
            else if (s.name == "title" || id == "Title")
                level = 1;
            else if (s.outline >= 0 && s.outline <= 8)
                level = s.outline + 1;
            // The nearest style that yields a level decides; a custom style without one inherits
            // it from the style it is based on.
            return level > 0;
        });
        return level;
    }

    // The list marker of a numbered paragraph with its indentation; empty when it is no list item.
    std::string list_marker(const pugi::xml_node& ppr, const std::string& style_id) {
        // Numbering on the paragraph comes first, then the nearest style that names a list. Each
        // call for a numbered item advances counters_, so it must be made exactly once per
        // paragraph.
        std::string num_id;
        int ilvl = -1;
        if (auto np = child(ppr, "numPr")) {
            num_id = attr(child(np, "numId"), "val");
            ilvl = to_int(attr(child(np, "ilvl"), "val"), -1);
        }
        if (num_id.empty())
            for_styles(style_id, [&](const std::string&, const Style& s) {
                if (s.num_id.empty()) return false;
                num_id = s.num_id;
                // A level given on the paragraph is kept even when the list itself comes from the
                // style.
                if (ilvl < 0) ilvl = s.ilvl;
                return true;
            });
        // A numId of "0" on a paragraph switches off the numbering its style would give. It isn't
        // empty, so the style lookup above was not tried.
        if (num_id.empty() || num_id == "0") return {};
        if (ilvl < 0 || ilvl > 8) ilvl = 0;
        auto abs = num_abstract.find(num_id);
        // An unknown numId makes this a plain paragraph, which is also how lists come out when the
        // numbering part couldn't be read.
        if (abs == num_abstract.end()) return {};
        auto levels = abstract_levels.find(abs->second);
        Level level = levels == abstract_levels.end() ? Level{} : levels->second[ilvl];
        if (level.none) return {};
        // Four spaces per level, so an item at ilvl 2 is indented by eight.
        std::string indent(static_cast<std::size_t>(ilvl) * 4, ' ');
        if (ilvl == 0) list_ = abs->second;
        // Bullets return before the counters are touched, so a bullet between two numbered items
        // doesn't use up a number.
        if (level.bullet) return indent + "- ";
        // Lists that share an abstract definition continue each other's numbering; a list
        // whose definition overrides a start restarts it there.
        auto start_of = [&](int i) { return levels == abstract_levels.end() ? 1 : levels->second[i].start; };
        auto [it, fresh] = counters_.try_emplace(abs->second);
        auto& counter = it->second;
        // The counter is raised before it is printed, hence the minus one: a level starting at 3
        // is set to 2 and its first item shows "3.".
        if (fresh)
            for (int i = 0; i < 9; ++i) counter[i] = start_of(i) - 1;
        // An override applies only when its numId is first met. If numId 1 has reached 3 and numId
        // 2 shares its definition, the first item of numId 2 shows 4, or 1 if it overrides the
        // start with 1. Coming back to numId 2 later doesn't restart it.
        if (started_.insert(num_id).second) {
            const auto& starts = start_overrides[num_id];
            for (int i = 0; i < 9; ++i)
                if (starts[i] > 0) counter[i] = starts[i] - 1;
        }
        ++counter[ilvl];
        // An item resets the deeper levels. With starts of 1, items at levels 0, 1, 1, 0, 1 are
        // numbered 1, 1, 2, 2, 1.
        for (int i = ilvl + 1; i < 9; ++i) counter[i] = start_of(i) - 1;
        return indent + std::to_string(counter[ilvl]) + ". ";
    }

    void paragraph(const pugi::xml_node& p) {
        auto ppr = child(p, "pPr");
        std::string style_id(attr(child(ppr, "pStyle"), "val"));
        int level = heading_level(ppr, style_id);
        // The flag is true only for paragraphs that aren't headings; headings, link labels and
        // table cells pass false.
        text::Inline line(level == 0);
        inlines(p, line);
        std::string body = line.finish();
        if (level > 0) {
            body = text::one_line(body);
            if (body.empty()) return;
            // Word has nine heading levels and markdown six, so levels 7 to 9 are written with six
            // "#".
            blocks_.push_back(
                {std::string(static_cast<std::size_t>(level > 6 ? 6 : level), '#') + " " + body, false, {}});
            return;
        }
        // Asked for before the blank check, so an empty numbered paragraph still uses up its
        // number and the items after it keep theirs.
        std::string marker = list_marker(ppr, style_id);
        if (text::is_blank(body)) return;
        if (!marker.empty()) {
            blocks_.push_back({marker + text::one_line(body), true, list_});
            return;
        }
        blocks_.push_back({text::escape_line_starts(body), false, {}});
    }

    // Walks inline content in order and appends it to the line. Names are compared without prefix,
    // so the runs of a formula are read like ordinary text runs. Deleted and moved-away text is
    // left out because its wrappers are not listed.
    void inlines(const pugi::xml_node& n, text::Inline& line) {
        for (auto c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            auto name = local(c);
            if (name == "r") {
                run(c, line);
            } else if (name == "hyperlink") {
                text::Inline inner(false);
                inlines(c, inner);
                std::string label = text::one_line(inner.finish());
                auto url = links.find(std::string(package::rel_id(c)));
                // Only external targets are in links, so a jump within the document keeps its
                // label and loses the link. The label is already finished markdown and is
                // therefore added raw.
                line.raw(url == links.end() ? label : text::link(label, url->second));
            } else if (name == "ins" || name == "moveTo" || name == "smartTag" || name == "fldSimple" ||
                       name == "customXml" || name == "dir" || name == "bdo" || name == "oMath" ||
                       name == "oMathPara" || name == "e" || name == "num" || name == "den") {
                inlines(c, line);
            } else if (name == "sdt") {
                inlines(child(c, "sdtContent"), line);
            } else if (name == "AlternateContent") {
                // Choice and Fallback hold the same content in two forms; reading both would
                // repeat it.
                inlines(child(c, "Choice"), line);
            }
        }
    }

    void run(const pugi::xml_node& r, text::Inline& line) {
        auto rpr = child(r, "rPr");
        // Hidden text is left out with everything else in its run, images included.
        if (on(child(rpr, "vanish"))) return;
        const bool bold = on(child(rpr, "b")), italic = on(child(rpr, "i"));
        for (auto c : r.children()) {
            if (c.type() != pugi::node_element) continue;
            auto name = local(c);
            if (name == "t")
                line.text(c.text().get(), bold, italic);
            else if (name == "tab")
                line.text(" ", bold, italic);
            else if (name == "br" || name == "cr") {
                // A break without a type is a line break. Page and column breaks only concern
                // layout and add nothing.
                if (attr(c, "type") != "page" && attr(c, "type") != "column") line.text("\n", bold, italic);
            } else if (name == "noBreakHyphen")
                line.text("-", bold, italic);
            else if (name == "drawing" || name == "pict")
                image(c, line);
            else if (name == "AlternateContent") {
                for (auto d : child(c, "Choice").children())
                    if (local(d) == "drawing" || local(d) == "pict") image(d, line);
            }
        }
    }

    // Takes the alt text from docPr, the description before the title, or for an older VML picture
    // from its shape, then from its imagedata title. A picture without either still gets a
    // reference, with an empty alt text.
    static void image(const pugi::xml_node& n, text::Inline& line) {
        std::string alt;
        if (auto pr = n.find_node([](const pugi::xml_node& x) { return local(x) == "docPr"; })) {
            alt = attr(pr, "descr");
            if (text::is_blank(alt)) alt = attr(pr, "title");
        } else if (auto shape = n.find_node([](const pugi::xml_node& x) { return local(x) == "shape"; })) {
            alt = attr(shape, "alt");
            if (text::is_blank(alt)) alt = attr(child(shape, "imagedata"), "title");
        }
        line.raw(text::image_ref(alt));
    }

    // Flattens a cell to one line, as a markdown table row can't hold line breaks. Paragraphs are
    // joined by one space and empty ones skipped; a nested table is folded into the text of the
    // outer cell.
    void cell_text(const pugi::xml_node& n, std::string& out) {
        for (auto c : n.children()) {
            auto name = local(c);
            if (name == "p") {
                text::Inline line(false);
                inlines(c, line);
                std::string t = text::one_line(line.finish());
                if (t.empty()) continue;
                if (!out.empty()) out += ' ';
                out += t;
            } else if (name == "tbl" || name == "tr" || name == "tc" || name == "sdtContent" || name == "customXml") {
                cell_text(c, out);
            } else if (name == "sdt") {
                cell_text(child(c, "sdtContent"), out);
            }
        }
    }

    std::string table(const pugi::xml_node& tbl) {
        std::vector<std::vector<std::string>> rows;
        for (auto tr : tbl.children()) {
            if (local(tr) != "tr") continue;
            std::vector<std::string> row;
            for (auto tc : tr.children()) {
                if (local(tc) != "tc") continue;
                std::string t;
                cell_text(tc, t);
                row.push_back(std::move(t));
                auto tcpr = child(tc, "tcPr");
                int span = to_int(attr(child(tcpr, "gridSpan"), "val"), 1);
                // A merged cell is followed by empty ones to keep later columns aligned: a
                // gridSpan of 3 gives the text and two empty cells. At most 63 are added, so a
                // huge span in the file can't blow up the row.
                for (int i = 1; i < span && i < 64; ++i) row.emplace_back();
            }
            rows.push_back(std::move(row));
        }
        return text::table(rows);
    }
};

}  // namespace

Step<OfficeMarkdown> docx_markdown(const std::filesystem::path& file, const OfficeLimits& limits) {
    auto doc = package::open_main(file, limits, "word/document.xml", "the package has no Word document");
    if (!doc) return std::unexpected(doc.error());
    auto& pkg = doc->pkg;
    // The node is only a handle into the parsed document, so doc must stay alive until the body
    // has been read.
    auto body = child(doc->xml->document_element(), "body");
    if (!body) return std::unexpected("the Word document has no body");

    OfficeMarkdown out;
    WordReader reader;
    auto rels = package::relationships(pkg, doc->part);
    if (!rels) return std::unexpected(rels.error());
    for (const auto& r : *rels)
        if (r.external && std::string_view(r.type).ends_with("/hyperlink")) reader.links[r.id] = r.target;
    if (auto styles_part = package::target_of(*rels, "/styles")) {
        auto styles = pkg.xml(*styles_part);
        // A styles or numbering part that can't be read costs only a warning, but passing a size
        // limit ends the conversion. A part that is simply absent gives neither.
        if (!styles && pkg.over_limit()) return std::unexpected(styles.error());
        if (!styles)
            out.warnings.push_back("the styles can't be read, so headings may be missing: " + styles.error());
        else if (*styles)
            reader.read_styles((**styles)->document_element());
    }
    if (auto numbering_part = package::target_of(*rels, "/numbering")) {
        auto numbering = pkg.xml(*numbering_part);
        if (!numbering && pkg.over_limit()) return std::unexpected(numbering.error());
        if (!numbering)
            out.warnings.push_back("the list numbering can't be read, so lists show as paragraphs: " +
                                   numbering.error());
        else if (*numbering)
            reader.read_numbering((**numbering)->document_element());
    }
    // Comes after styles, numbering and links are loaded, since the blocks are built from them
    // right away.
    reader.read_body(body);
    out.markdown = reader.markdown();
    return out;
}

}  // namespace vault_mcp::documents
