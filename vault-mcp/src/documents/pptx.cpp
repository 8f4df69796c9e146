// A deck as markdown, slide by slide in presentation order: each slide's title as a heading,
// then its text boxes, bullet lists, tables and pictures (by their alt text).
#include <array>

#include "documents/package.hpp"
#include "documents/text.hpp"

namespace vault_mcp::documents {

namespace {

using package::attr;
using package::child;
using package::local;

// The role picks the path through shape(): Title feeds the slide's title, Body is bulleted by
// default, Text is bulleted only on request, and Skip yields nothing.
enum class Role { Title, Body, Text, Skip };

Role role_of(const pugi::xml_node& shape) {
    // The placeholder mark sits in the non-visual properties of any shape kind.
    pugi::xml_node nv;
    for (auto c : shape.children())
        if (local(c).starts_with("nv")) nv = c;
    auto ph = child(child(nv, "nvPr"), "ph");
    // A shape that is no placeholder is an ordinary text box.
    if (!ph) return Role::Text;
    auto type = attr(ph, "type");
    if (type == "title" || type == "ctrTitle") return Role::Title;
    // Date, footer, slide number and header placeholders are page furniture, not slide content.
    if (type == "dt" || type == "ftr" || type == "sldNum" || type == "hdr") return Role::Skip;
    // A placeholder without a type counts as body, since the format's default type is "obj".
    if (type.empty() || type == "body" || type == "obj") return Role::Body;
    return Role::Text;
}

// Joins a paragraph's runs and fields in document order. A line break becomes a space, because
// list items, headings and table cells each need the paragraph on one line. A paragraph without
// text gives an empty string, which callers pass over.
std::string paragraph_text(const pugi::xml_node& p) {
    std::string out;
    for (auto c : p.children()) {
        auto name = local(c);
        if (name == "r" || name == "fld")
            out += child(c, "t").text().get();
        else if (name == "br")
            out += ' ';
    }
    return text::one_line(out);
}

// Collects one slide, so each slide needs a fresh reader: tree() fills title and blocks, and the
// caller reads them afterwards. Blocks carry no trailing newline; the caller adds the blank line
// between them.
class SlideReader {
public:
    std::string title;
    std::vector<std::string> blocks;

    // Walks shapes in file order and recurses into groups, so grouped shapes land where their
    // group stands. Of an AlternateContent only Choice is read, since its Fallback offers the same
    // content in another form and would repeat it.
    void tree(const pugi::xml_node& group) {
        for (auto c : group.children()) {
            auto name = local(c);
            if (name == "sp")
                shape(c);
            else if (name == "grpSp")
                tree(c);
            else if (name == "graphicFrame")
                frame(c);
            else if (name == "pic")
                picture(c);
            else if (name == "AlternateContent")
                tree(child(c, "Choice"));
        }
    }

private:
    void shape(const pugi::xml_node& sp) {
        Role role = role_of(sp);
        if (role == Role::Skip) return;
        auto body = child(sp, "txBody");
        if (role == Role::Title) {
            // A heading must fit on one line, so the title's paragraphs are joined by spaces.
            std::string t;
            for (auto p : body.children())
                if (local(p) == "p") {
                    std::string line = paragraph_text(p);
                    if (line.empty()) continue;
                    if (!t.empty()) t += ' ';
                    t += line;
                }
            // The first title with text wins; a later one is kept as a block rather than lost.
            if (!t.empty() && title.empty())
                title = t;
            else if (!t.empty())
                blocks.push_back(t);
            return;
        }
        std::string list;
        // One running number per list level, starting afresh for each shape.
        std::array<int, 9> counters{};
        for (auto p : body.children()) {
            if (local(p) != "p") continue;
            std::string line = paragraph_text(p);
            if (line.empty()) continue;
            auto ppr = child(p, "pPr");
            int lvl = 0;
            // Only a single digit from 0 to 8 is taken, which keeps lvl inside the nine counters;
            // anything else leaves level 0.
            if (auto v = attr(ppr, "lvl"); v.size() == 1 && v[0] >= '0' && v[0] <= '8') lvl = v[0] - '0';
            // Body placeholders are bulleted by the master unless the paragraph says otherwise;
            // plain text boxes only when they ask for it.
            bool numbered = static_cast<bool>(child(ppr, "buAutoNum"));
            bool bullet = !numbered && !child(ppr, "buNone") && (role == Role::Body || child(ppr, "buChar"));
            // Four spaces a level nest an item under both "- " and "1. " markers; level 2 gets
            // eight.
            std::string indent(static_cast<std::size_t>(lvl) * 4, ' ');
            if (numbered) {
                ++counters[lvl];
                // A numbered item restarts the levels below it: items at levels 0, 1, 1, 0, 1 get
                // the numbers 1, 1, 2, 2, 1.
                for (int i = lvl + 1; i < 9; ++i) counters[i] = 0;
                list += indent + std::to_string(counters[lvl]) + ". " + line + "\n";
            } else if (bullet) {
                list += indent + "- " + line + "\n";
            } else {
                // A plain paragraph ends the list gathered so far, which must be stored first to
                // keep the slide's order. The cut drops the list's last newline.
                if (!list.empty()) {
                    blocks.push_back(list.substr(0, list.size() - 1));
                    list.clear();
                }
                blocks.push_back(text::escape_line_starts(line));
            }
        }
        // A list that runs to the end of the shape is still waiting here.
        if (!list.empty()) blocks.push_back(list.substr(0, list.size() - 1));
    }

    // Only tables are read from a graphic frame; one holding anything else adds no block.
    void frame(const pugi::xml_node& gf) {
        auto data = child(child(gf, "graphic"), "graphicData");
        auto tbl = child(data, "tbl");
        if (!tbl) return;
        std::vector<std::vector<std::string>> rows;
        for (auto tr : tbl.children()) {
            if (local(tr) != "tr") continue;
            std::vector<std::string> row;
            for (auto tc : tr.children()) {
                if (local(tc) != "tc") continue;
                std::string cell;
                // A cell covered by a merge stays empty but is still added to the row, so the
                // cells after it keep their columns.
                if (attr(tc, "hMerge").empty() && attr(tc, "vMerge").empty())
                    for (auto p : child(tc, "txBody").children())
                        if (local(p) == "p") {
                            std::string line = paragraph_text(p);
                            if (line.empty()) continue;
                            if (!cell.empty()) cell += ' ';
                            cell += line;
                        }
                row.push_back(std::move(cell));
            }
            rows.push_back(std::move(row));
        }
        auto t = text::table(rows);
        if (!t.empty()) blocks.push_back(std::move(t));
    }

    // A picture without alt text still gives "![](image)", so the reader can tell that something
    // is there.
    void picture(const pugi::xml_node& pic) {
        auto pr = child(child(pic, "nvPicPr"), "cNvPr");
        std::string alt(attr(pr, "descr"));
        if (text::is_blank(alt)) alt = attr(pr, "title");
        blocks.push_back(text::image_ref(alt));
    }
};

}  // namespace

// Follows the presentation's slide list, resolving each id to a package part through the
// relationships. A slide that can't be read keeps its heading and adds a warning.
Step<OfficeMarkdown> pptx_markdown(const std::filesystem::path& file, const OfficeLimits& limits) {
    auto pres = package::open_main(file, limits, "ppt/presentation.xml", "the package has no presentation");
    if (!pres) return std::unexpected(pres.error());
    auto& pkg = pres->pkg;
    auto rels = package::relationships(pkg, pres->part);
    if (!rels) return std::unexpected(rels.error());

    OfficeMarkdown out;
    int number = 0;
    for (auto id : child(pres->xml->document_element(), "sldIdLst").children()) {
        if (local(id) != "sldId") continue;
        // Counted before the slide is read, so numbers match the deck's order even after a damaged
        // slide.
        ++number;
        std::string rid(package::rel_id(id));
        std::string part;
        for (const auto& r : *rels)
            if (r.id == rid && !r.external) part = r.target;
        if (!out.markdown.empty()) out.markdown += "\n\n---\n\n";
        out.markdown += "## Slide " + std::to_string(number) + "\n\n";
        // The result has two layers: an error means the part couldn't be read, an empty optional
        // that there is no such part. An id without an internal relationship is treated as the
        // latter.
        auto slide =
            part.empty() ? Step<std::optional<std::shared_ptr<pugi::xml_document>>>(std::nullopt) : pkg.xml(part);
        if (!slide) {
            // A package limit ends the whole conversion; a damaged slide only itself.
            if (pkg.over_limit()) return std::unexpected(slide.error());
            out.warnings.push_back("slide " + std::to_string(number) + " can't be read: " + slide.error());
            continue;
        }
        if (!*slide) {
            out.warnings.push_back("slide " + std::to_string(number) + " can't be read: it is missing from the file");
            continue;
        }
        SlideReader reader;
        reader.tree(child(child((**slide)->document_element(), "cSld"), "spTree"));
        if (!reader.title.empty()) out.markdown += "# " + reader.title + "\n\n";
        for (const auto& b : reader.blocks) out.markdown += b + "\n\n";
    }
    return out;
}

}  // namespace vault_mcp::documents
