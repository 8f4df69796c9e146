/*
 * Turns the XML parts of a Word package into a Document of blocks, inlines and section settings
 * for PDF layout. The main part and its relationships are found first, then theme, styles and
 * numbering are loaded into one StyleSheet, and after that a Reader walks the body, and later the
 * headers and footers, recursively. Paragraphs, runs and table cells get their final look by
 * merging property layers from the general to the specific. What cannot be laid out becomes a
 * warning, and reading goes on; a missing or malformed main part ends it with an error. Element
 * names are compared with their prefixes exactly as written, since pugixml does not resolve
 * namespaces.
 */
#include "pdf/reader.hpp"

#include <algorithm>
#include <cstring>

#include <pugixml.hpp>

#include "common/utf8.hpp"

#include "pdf/styles.hpp"

namespace doc_export::pdf_layout {

namespace {

// For an internal relationship `target` is already a resolved package path that can be looked up
// in Parts; for an external one it is the Target text as written, such as a web address.
struct Rel {
    std::string type, target;
    bool external = false;
};
using Rels = std::unordered_map<std::string, Rel>;

// The result has no trailing slash: "word/document.xml" gives "word", and a part at the package
// root gives "".
std::string folder_of(const std::string& part) {
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? "" : part.substr(0, slash);
}

// A relationship target as a package path, relative to the owning part's folder.
std::string resolve_target(const std::string& base, const std::string& target) {
    // Works on a stack of path segments: base "word" with target "../media/a.png" pushes "word",
    // pops it at "..", and ends as "media/a.png". A target that starts with a slash counts from
    // the package root, so the base is not pushed at all.
    std::vector<std::string> segs;
    auto push_all = [&](const std::string& s, bool dots) {
        size_t i = 0;
        // `<=` lets the last segment, which has no slash after it, go through the same body; j is
        // then s.size() and i moves past the end. An empty string gives one empty segment, which
        // is skipped.
        while (i <= s.size()) {
            const auto j = std::min(s.find('/', i), s.size());
            const std::string seg = s.substr(i, j - i);
            if (seg.empty() || (dots && seg == ".")) {
            } else if (dots && seg == "..") {
                // A ".." at the package root has nothing to pop and is ignored, so a path cannot
                // climb out of the package.
                if (!segs.empty()) segs.pop_back();
            } else {
                segs.push_back(seg);
            }
            i = j + 1;
        }
    };
    if (!target.starts_with("/")) push_all(base, false);
    push_all(target, true);
    std::string out;
    for (const auto& s : segs) out += (out.empty() ? "" : "/") + s;
    return out;
}

// False means the part is missing or is not well-formed; callers other than the main part's treat
// both as an absent part. Whitespace-only text is kept by parse_ws_pcdata, without which a run
// holding just a space would lose it and join two words.
bool parse(const Parts& parts, const std::string& name, pugi::xml_document& doc) {
    auto it = parts.find(name);
    if (it == parts.end()) return false;
    return static_cast<bool>(
        doc.load_buffer(it->second->data(), it->second->size(), pugi::parse_default | pugi::parse_ws_pcdata));
}

// The relationships of "word/document.xml" are in "word/_rels/document.xml.rels". A part without
// that file gets an empty map, so later lookups by id simply find nothing.
Rels read_rels(const Parts& parts, const std::string& part) {
    Rels rels;
    const auto slash = part.rfind('/');
    const std::string name = (slash == std::string::npos ? "" : part.substr(0, slash + 1)) + "_rels/" +
                             (slash == std::string::npos ? part : part.substr(slash + 1)) + ".rels";
    pugi::xml_document doc;
    if (!parse(parts, name, doc)) return rels;
    for (auto r : doc.child("Relationships").children("Relationship")) {
        Rel rel;
        rel.type = r.attribute("Type").value();
        rel.external = std::string_view(r.attribute("TargetMode").value()) == "External";
        rel.target = rel.external ? r.attribute("Target").value()
                                  : resolve_target(folder_of(part), r.attribute("Target").value());
        // Ids are the keys, so if a damaged file repeats one, the last relationship with it wins.
        rels[r.attribute("Id").value()] = std::move(rel);
    }
    return rels;
}

// Gives the field's name in upper case so that callers can compare it directly: " page \*
// MERGEFORMAT" gives "PAGE". An instruction that is empty or all spaces gives "".
std::string first_word(std::string_view instr) {
    size_t i = instr.find_first_not_of(' ');
    if (i == std::string_view::npos) return "";
    const size_t j = instr.find(' ', i);
    std::string w(instr.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char above 0x7F can be.
    for (auto& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
}

// Symbol and Wingdings bullets live in the private use area; draw them with real characters.
std::string symbol_text(std::string_view text, const std::string& font) {
    const bool symbolic = font == "Symbol" || font.starts_with("Wingdings");
    if (!symbolic) return std::string(text);
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Decodes one UTF-8 character by its lead byte. A sequence cut short by the end of the
        // text fails the length tests and is taken as a single byte, so no read goes past the end
        // and i still advances.
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                 (text[i + 3] & 0x3Fu);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            len = 2;
        }
        // Folds the private use range onto the font's own 8-bit codes, so that both spellings
        // reach the same case: the bytes EF 82 B7 decode to 0xF0B7, which becomes 0xB7 and is
        // drawn as U+2022.
        if (cp >= 0xF000 && cp <= 0xF0FF) cp -= 0xF000;
        switch (cp) {
            case 0xB7:
                out += "\u2022";
                break;
            case 0xA7:
                out += "\u25AA";
                break;
            case 0xFC:
                out += "\u2713";
                break;
            case 0xD8:
                out += "\u27A2";
                break;
            case 0x76:
                out += "\u2756";
                break;
            case 0x6F:
                out += "\u25E6";
                break;
            case 0x71:
                out += "\u25AA";
                break;
            case 0x6E:
                out += "\u25A0";
                break;
            default:
                // Codes without a case stay as they are when ASCII, while the rest become a plain
                // bullet, so that a list item still shows a marker.
                if (cp < 0x80)
                    out += static_cast<char>(cp);
                else
                    out += "\u2022";
        }
        i += len;
    }
    return out;
}

// Walks block and inline content and builds the model. One instance reads the body and then the
// headers and footers, so the style sheet, the warnings and the nesting depth are shared between
// them. It keeps references to all three constructor arguments, which must outlive it.
class Reader {
public:
    Reader(const Parts& parts, StyleSheet& sheet, std::vector<std::string>& warnings)
        : parts_(parts), sheet_(sheet), warnings_(warnings) {}

    // `rels` must belong to `part`, as ids are unique just within one part. `look` is the table
    // style's contribution for the paragraphs of a cell, and is null outside tables.
    std::vector<Block> blocks(pugi::xml_node parent, const std::string& part, const Rels& rels,
                              const CellLook* look = nullptr) {
        std::vector<Block> out;
        read_blocks(parent, part, rels, look, out);
        return out;
    }

    // Section properties found inside paragraphs, in reading order. These are handles into a
    // parsed pugi document and are valid no longer than that document.
    std::vector<pugi::xml_node> extra_sections;

    // Each distinct message is kept once, however many elements cause it. The search is linear,
    // which suits a short list of mostly fixed texts.
    void warn(const std::string& w) {
        if (std::find(warnings_.begin(), warnings_.end(), w) == warnings_.end()) warnings_.push_back(w);
    }

private:
    // Tables, content controls and hyperlinks nest; a package nesting them without end must not
    // exhaust the stack.
    struct Nest {
        // Counts one level per active read_blocks or read_inlines call. The destructor gives the
        // level back on every return path, including the early return after too_deep.
        Reader& r;
        explicit Nest(Reader& reader) : r(reader) { ++r.depth_; }
        ~Nest() { --r.depth_; }
        bool too_deep() {
            // The count is raised before the test, so 64 levels are read and the 65th is dropped.
            // A paragraph in a table cell in the body uses three: the body, the cell and the
            // paragraph's inlines.
            if (r.depth_ <= 64) return false;
            r.warn("Content nested too deeply to lay out was left out of the PDF.");
            return true;
        }
    };

    // Appends to `out` instead of returning a list, so that wrappers such as content controls add
    // their blocks in place. Elements without a branch, among them w:tcPr and the body's w:sectPr,
    // are passed over.
    void read_blocks(pugi::xml_node parent, const std::string& part, const Rels& rels, const CellLook* look,
                     std::vector<Block>& out) {
        Nest nest(*this);
        if (nest.too_deep()) return;
        for (auto n : parent.children()) {
            const std::string_view name = n.name();
            if (name == "w:p") {
                read_paragraph(n, part, rels, look, out);
            } else if (name == "w:tbl") {
                out.push_back(Block{read_table(n, part, rels)});
            } else if (name == "w:sdt" || name == "w:customXml") {
                // The wrapper itself leaves no trace in the model. A w:sdt without w:sdtContent
                // yields a null node, which has no children.
                read_blocks(name == "w:sdt" ? n.child("w:sdtContent") : n, part, rels, look, out);
            } else if (name == "w:altChunk") {
                warn("An embedded document chunk could not be laid out and was left out of the PDF.");
            } else if (name == "m:oMathPara") {
                warn("An equation could not be drawn and was left out of the PDF.");
            }
        }
    }

    // Progress through a complex field, whose begin, instruction, separator, result and end may be
    // spread over several runs. It is passed by reference through the nested inline calls of one
    // paragraph and starts afresh with the next.
    struct FieldState {
        int depth = 0;
        std::string instr;
        bool hide_result = false;
    };

    // Builds the paragraph's properties in layers: document defaults, cell look, paragraph style,
    // numbering level, then the paragraph's own settings. Run properties start the same way in
    // `base_run`, which read_run refines. One w:p can give several blocks, because a page break
    // inside it splits the paragraph.
    void read_paragraph(pugi::xml_node p, const std::string& part, const Rels& rels, const CellLook* look,
                        std::vector<Block>& out) {
        const auto ppr_node = p.child("w:pPr");
        ParaProps direct = read_para_props(ppr_node, sheet_.theme());
        if (ppr_node.child("w:sectPr")) extra_sections.push_back(ppr_node.child("w:sectPr"));
        const std::string style_id = direct.style.value_or("");
        ParaProps props = sheet_.default_para();
        if (look) props.merge(look->para);
        ParaProps styled = sheet_.para_style(style_id);
        props.merge(styled);
        // Numbering comes from the paragraph or from its style.
        const int num_id = direct.num_id.value_or(styled.num_id.value_or(0));
        const int level = direct.level.value_or(styled.level.value_or(0));
        Paragraph para;
        RunProps base_run = sheet_.default_run();
        if (look) base_run.merge(look->run);
        base_run.merge(sheet_.para_style_run(style_id));
        if (num_id > 0) {
            // Asked for once per numbered paragraph, in reading order; a second call for the same
            // paragraph could number it twice. An empty result leaves the paragraph without a
            // label.
            if (auto lbl = sheet_.next_label(num_id, level)) {
                props.merge(lbl->second->para);
                RunProps lr = base_run;
                lr.merge(lbl->second->run);
                para.label_style = sheet_.to_run(lr);
                // The text must be converted before the font is replaced below, since symbol_text
                // looks at the font name to know whether to convert. Afterwards the label holds
                // ordinary Unicode characters, so it takes the paragraph's text font.
                para.label = symbol_text(lbl->first, para.label_style.font);
                if (para.label_style.font == "Symbol" || para.label_style.font.starts_with("Wingdings"))
                    para.label_style.font = sheet_.to_run(base_run).font;
            }
        }
        // Merged after the numbering level so that indents set on the paragraph itself prevail
        // over those of the list.
        props.merge(direct);
        props.style = style_id.empty() ? std::string("Normal") : style_id;
        para.style = StyleSheet::to_para(props);
        {
            // The mark has its own copy of the run properties; merging w:rPr of w:pPr into
            // `base_run` instead would pass the mark's formatting on to the paragraph's text.
            RunProps mark = base_run;
            mark.merge(read_run_props(ppr_node.child("w:rPr"), sheet_.theme()));
            para.mark = sheet_.to_run(mark);
        }
        FieldState field;
        // -1 stands for "no link". If a page break occurs, the earlier pieces and the PageBreak
        // are already in `out` when this returns, and `para` holds the last piece, which is pushed
        // next.
        read_inlines(p, part, rels, base_run, -1, para, field, out);
        out.push_back(Block{std::move(para)});
    }

    // Flattens the inline wrappers into para.inlines while handing down the link index and the
    // shared field state. `para` may be a different paragraph afterwards, because a page break in
    // a run replaces it, so no reference into its inlines may be held across this call.
    void read_inlines(pugi::xml_node parent, const std::string& part, const Rels& rels, const RunProps& base_run,
                      int link, Paragraph& para, FieldState& field, std::vector<Block>& out) {
        Nest nest(*this);
        if (nest.too_deep()) return;
        for (auto n : parent.children()) {
            const std::string_view name = n.name();
            if (name == "w:r") {
                read_run(n, part, rels, base_run, link, para, field, out);
            } else if (name == "w:hyperlink") {
                // A link is an index into para.links: the first external target gets 0, the next
                // 1. A hyperlink without an external target, such as a jump within the document,
                // keeps the surrounding index, and its text is still read.
                int l = link;
                if (auto id = n.attribute("r:id")) {
                    auto it = rels.find(id.value());
                    if (it != rels.end() && it->second.external) {
                        para.links.push_back(it->second.target);
                        l = static_cast<int>(para.links.size()) - 1;
                    }
                }
                read_inlines(n, part, rels, base_run, l, para, field, out);
            } else if (name == "w:fldSimple") {
                const std::string word = first_word(n.attribute("w:instr").value());
                // Page numbers are known only at layout, so the saved result is skipped and a
                // Field inline holds the place, styled by the field's first run. Other simple
                // fields show their saved result as normal text.
                if (word == "PAGE" || word == "NUMPAGES") {
                    Inline in;
                    in.kind = Inline::Kind::Field;
                    in.text = word;
                    RunProps rp = base_run;
                    rp.merge(read_run_props(n.child("w:r").child("w:rPr"), sheet_.theme()));
                    in.style = sheet_.to_run(rp);
                    in.link = link;
                    para.inlines.push_back(std::move(in));
                } else {
                    read_inlines(n, part, rels, base_run, link, para, field, out);
                }
            } else if (name == "w:ins" || name == "w:smartTag" || name == "w:customXml" || name == "w:dir" ||
                       name == "w:bdo") {
                // Inserted text is read like any other, so the PDF shows tracked insertions as
                // accepted. Deleted text, in w:del, has no branch here and is left out.
                read_inlines(n, part, rels, base_run, link, para, field, out);
            } else if (name == "w:sdt") {
                read_inlines(n.child("w:sdtContent"), part, rels, base_run, link, para, field, out);
            } else if (name == "m:oMath" || name == "m:oMathPara") {
                warn("An equation could not be drawn and was left out of the PDF.");
            }
        }
    }

    void read_run(pugi::xml_node r, const std::string& /*part*/, const Rels& rels, const RunProps& base_run, int link,
                  Paragraph& para, FieldState& field, std::vector<Block>& out) {
        RunProps rp = base_run;
        RunProps direct = read_run_props(r.child("w:rPr"), sheet_.theme());
        // The character style goes in before the run's own settings, so direct formatting such as
        // "not bold" can undo what the style sets.
        if (direct.style) rp.merge(sheet_.char_style(*direct.style));
        rp.merge(direct);
        const RunStyle style = sheet_.to_run(rp);
        bool joinable = false;  // text of one run goes into one inline
        // Appends to the inline this run opened last, or opens a new one. `joinable` starts false,
        // so text is not added to an inline of an earlier run, which may have another style or
        // link. Hidden text and the saved result of a page number field are dropped here.
        auto add_text = [&](std::string text) {
            if (field.hide_result || style.hidden) return;
            if (joinable && !para.inlines.empty() && para.inlines.back().kind == Inline::Kind::Text) {
                para.inlines.back().text += text;
                return;
            }
            Inline in;
            in.text = std::move(text);
            in.style = style;
            in.link = link;
            para.inlines.push_back(std::move(in));
            joinable = true;
        };
        for (auto n : r.children()) {
            const std::string_view name = n.name();
            if (name == "w:t") {
                // Pango stops at the first invalid byte; a damaged run keeps the rest of its text.
                std::string_view raw = n.text().get();
                add_text(
                    symbol_text(common::utf8::valid(raw) ? std::string(raw) : common::utf8::lossy(raw), style.font));
            } else if (name == "w:tab" || name == "w:ptab") {
                add_text("\t");
            } else if (name == "w:br" || name == "w:cr") {
                const std::string_view type = n.attribute("w:type").value();
                if (type == "page") {
                    // The paragraph continues on the next page.
                    Paragraph rest;
                    // The style is copied before para.style.after is cleared: the first piece
                    // loses its space below, the rest its space above, and the last piece keeps
                    // the original space below. The label is not copied, so a list number shows
                    // once.
                    rest.style = para.style;
                    rest.style.before = 0;
                    rest.mark = para.mark;
                    // Runs after the break still use link indexes given out before it, so the new
                    // piece needs the same list in the same order.
                    rest.links = para.links;
                    para.style.after = 0;
                    out.push_back(Block{std::move(para)});
                    out.push_back(Block{PageBreak{}});
                    // `para` has been moved from and must be refilled before anything else is
                    // added. Its inlines are now empty, which is why joinable is reset too.
                    para = std::move(rest);
                    joinable = false;
                } else if (!field.hide_result) {
                    // A break without a type, w:cr, and other types such as a column break all end
                    // up as a line break.
                    Inline in;
                    in.kind = Inline::Kind::Break;
                    in.style = style;
                    para.inlines.push_back(std::move(in));
                    joinable = false;
                }
            } else if (name == "w:noBreakHyphen") {
                add_text("\u2011");
            } else if (name == "w:softHyphen") {
                add_text("\u00AD");
            } else if (name == "w:sym") {
                const std::string font = n.attribute("w:font").value();
                // The code is hexadecimal without a prefix. F0B7 is encoded below as the bytes EF
                // 82 B7, which symbol_text then turns into U+2022 if w:font is a symbol font; that
                // font, not the run's, decides the conversion.
                const auto code = static_cast<uint32_t>(std::strtoul(n.attribute("w:char").value(), nullptr, 16));
                std::string utf8;
                if (code < 0x80)
                    utf8 = static_cast<char>(code);
                else if (code < 0x800)
                    utf8 = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
                else
                    utf8 = {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                            static_cast<char>(0x80 | (code & 0x3F))};
                add_text(symbol_text(utf8, font));
            } else if (name == "w:fldChar") {
                const std::string_view type = n.attribute("w:fldCharType").value();
                if (type == "begin") {
                    // Starts with an empty instruction, so that the words of an earlier field
                    // cannot be taken for this one's.
                    field = FieldState{field.depth + 1, "", false};
                } else if (type == "separate") {
                    // The instruction is complete only at the separator, as it may come in several
                    // w:instrText pieces, so the decision waits until here. For PAGE and NUMPAGES
                    // the result that follows is hidden and a Field inline takes its place; for
                    // other fields the result is read as text.
                    const std::string word = first_word(field.instr);
                    if (word == "PAGE" || word == "NUMPAGES") {
                        Inline in;
                        in.kind = Inline::Kind::Field;
                        in.text = word;
                        in.style = style;
                        in.link = link;
                        para.inlines.push_back(std::move(in));
                        field.hide_result = true;
                    }
                } else if (type == "end") {
                    // Clears hide_result as well, so text after the field shows again.
                    field = FieldState{};
                }
                joinable = false;
            } else if (name == "w:instrText") {
                field.instr += n.text().get();
            } else if (name == "w:drawing") {
                if (!style.hidden) read_drawing(n, rels, style, link, para);
                joinable = false;
            } else if (name == "mc:AlternateContent") {
                // Looks at the first mc:Choice and nothing else: if it has no w:drawing directly
                // inside, the shape is reported, and mc:Fallback is not tried.
                auto choice = n.child("mc:Choice");
                if (choice.child("w:drawing"))
                    read_drawing(choice.child("w:drawing"), rels, style, link, para);
                else
                    warn("A shape or text box could not be drawn and was left out of the PDF.");
            } else if (name == "w:pict" || name == "w:object") {
                warn("An embedded object or legacy drawing could not be drawn and was left out of the PDF.");
            } else if (name == "w:footnoteReference" || name == "w:endnoteReference") {
                warn("Footnotes and endnotes are not laid out in the PDF.");
            }
        }
    }

    // Adds the picture as an inline with its bytes still encoded; nothing is decoded here. A
    // floating picture (wp:anchor) is treated like an inline one, so it sits in the text where its
    // anchor is.
    void read_drawing(pugi::xml_node d, const Rels& rels, const RunStyle& style, int link, Paragraph& para) {
        auto frame = d.child("wp:inline");
        if (!frame) frame = d.child("wp:anchor");
        const auto blip = frame.select_node(".//a:blip").node();
        std::string id = blip.attribute("r:embed").value();
        // A picture that is linked instead of embedded has no r:embed, so its id is empty and ends
        // in the linked-image warning, as does an id the part's relationships don't know.
        auto it = id.empty() ? rels.end() : rels.find(id);
        if (!blip || it == rels.end() || it->second.external) {
            warn(blip ? "A linked image could not be drawn and was left out of the PDF."
                      : "A chart, shape or text box could not be drawn and was left out of the PDF.");
            return;
        }
        auto bytes = parts_.find(it->second.target);
        if (bytes == parts_.end()) {
            warn("The image " + it->second.target + " is missing from the document and was left out of the PDF.");
            return;
        }
        Inline in;
        in.kind = Inline::Kind::Image;
        in.style = style;
        in.link = link;
        in.image.bytes = bytes->second;
        in.image.name = it->second.target;
        const auto ext = frame.child("wp:extent");
        // Extents are in EMU, 914400 to the inch and so 12700 to the point: a cx of 914400 gives
        // 72 points. A missing extent gives 0.
        in.image.width = ext.attribute("cx").as_double() / 12700.0;
        in.image.height = ext.attribute("cy").as_double() / 12700.0;
        para.inlines.push_back(std::move(in));
    }

    // Reads table-wide settings first, since each cell's look depends on the table style and the
    // flags. Cell content goes back through blocks(), so nested tables recurse under the same
    // depth limit.
    Table read_table(pugi::xml_node t, const std::string& part, const Rels& rels) {
        Table tbl;
        const auto pr = t.child("w:tblPr");
        const TableStyle ts = sheet_.table_style(pr.child("w:tblStyle").attribute("w:val").value());
        TableBorders borders = ts.whole.borders;
        borders.merge(read_table_borders(pr.child("w:tblBorders")));
        // An edge set neither by the style nor by the table keeps the default of Table.
        auto set = [](Border& b, const std::optional<Border>& o) {
            if (o) b = *o;
        };
        set(tbl.top, borders.top);
        set(tbl.left, borders.left);
        set(tbl.bottom, borders.bottom);
        set(tbl.right, borders.right);
        set(tbl.inside_h, borders.inside_h);
        set(tbl.inside_v, borders.inside_v);
        tbl.margin_left = ts.margin_left.value_or(5.4);
        tbl.margin_right = ts.margin_right.value_or(5.4);
        tbl.margin_top = ts.margin_top.value_or(0);
        tbl.margin_bottom = ts.margin_bottom.value_or(0);
        if (auto mar = pr.child("w:tblCellMar")) {
            // Tries the left/right name first and then start/end; with neither present, the value
            // from the style or the fallback above stays.
            auto pick = [&](const char* a, const char* b, double& v) {
                if (auto x = twips(mar.child(a), "w:w"))
                    v = *x;
                else if (auto y = twips(mar.child(b), "w:w"))
                    v = *y;
            };
            pick("w:left", "w:start", tbl.margin_left);
            pick("w:right", "w:end", tbl.margin_right);
            pick("w:top", "w:top", tbl.margin_top);
            pick("w:bottom", "w:bottom", tbl.margin_bottom);
        }
        if (auto w = pr.child("w:tblW")) {
            const std::string type = w.attribute("w:type").value();
            const std::string v = w.attribute("w:w").value();
            // A percentage is either written with a sign, where atof stops at the "%", or in
            // fiftieths of a percent: both "50%" and "2500" give 50. "dxa" is twentieths of a
            // point, so 9360 gives 468. Other types, such as "auto", set no width.
            if (type == "pct")
                tbl.width_pct = v.ends_with("%") ? std::atof(v.c_str()) : std::atof(v.c_str()) / 50.0;
            else if (type == "dxa")
                tbl.width = std::atof(v.c_str()) / 20.0;
        }
        if (auto ind = twips(pr.child("w:tblInd"), "w:w")) tbl.indent = *ind;
        if (auto jc = pr.child("w:jc")) {
            const std::string v = jc.attribute("w:val").value();
            tbl.align = v == "center" ? Align::Center : (v == "right" || v == "end") ? Align::Right : Align::Left;
        }
        // Which conditional looks of the style apply (tblLook flags; Word's defaults when absent).
        bool first_row = true, last_row = false, first_col = true, last_col = false, hband = true, vband = false;
        if (auto look = pr.child("w:tblLook")) {
            // A named attribute wins over the w:val bit mask. The band flags are stored as "no
            // band" and so are inverted: w:val "04A0" has the bits 0x400, 0x80 and 0x20, giving
            // first row and first column on, horizontal bands on and vertical bands off.
            auto flag = [&](const char* name, unsigned bit, bool& v, bool invert) {
                if (auto a = look.attribute(name))
                    v = invert ? !on_off_text(a.value()) : on_off_text(a.value());
                else if (auto val = look.attribute("w:val"))
                    v = invert ? !(std::strtoul(val.value(), nullptr, 16) & bit)
                               : (std::strtoul(val.value(), nullptr, 16) & bit);
            };
            flag("w:firstRow", 0x20, first_row, false);
            flag("w:lastRow", 0x40, last_row, false);
            flag("w:firstColumn", 0x80, first_col, false);
            flag("w:lastColumn", 0x100, last_col, false);
            flag("w:noHBand", 0x200, hband, true);
            flag("w:noVBand", 0x400, vband, true);
        }
        for (auto g : t.child("w:tblGrid").children("w:gridCol"))
            tbl.grid.push_back(g.attribute("w:w").as_double() / 20.0);

        // Collected up front because the last-row condition needs the total; the cells below are
        // gathered for the same reason.
        std::vector<pugi::xml_node> rows;
        for (auto r : t.children("w:tr")) rows.push_back(r);
        for (size_t ri = 0; ri < rows.size(); ++ri) {
            const auto tr = rows[ri];
            Row row;
            const auto trpr = tr.child("w:trPr");
            if (auto h = trpr.child("w:tblHeader")) row.header = on_off(h);
            if (auto h = trpr.child("w:trHeight")) {
                row.min_height = h.attribute("w:val").as_double() / 20.0;
                // Other rules, or none, leave the height as a minimum the row may grow beyond.
                row.exact_height = std::string_view(h.attribute("w:hRule").value()) == "exact";
            }
            std::vector<pugi::xml_node> cells;
            for (auto c : tr.children()) {
                if (std::string_view(c.name()) == "w:tc")
                    cells.push_back(c);
                else if (std::string_view(c.name()) == "w:sdt")
                    for (auto c2 : c.child("w:sdtContent").children("w:tc")) cells.push_back(c2);
            }
            for (size_t ci = 0; ci < cells.size(); ++ci) {
                const auto tc = cells[ci];
                // Each cell starts from the whole-table look and merges the matching conditions in
                // rising priority: bands, columns, last row, first row. The order matters where
                // they overlap, as in the top left corner, where the first row comes after the
                // first column.
                CellLook look = ts.whole;
                auto apply = [&](const char* name) {
                    auto it = ts.conditions.find(name);
                    if (it != ts.conditions.end()) look.merge(it->second);
                };
                // Bands are counted from the first row below the heading: with first_row on, row 1
                // gives 0 and band1Horz, row 2 gives 1 and band2Horz. The `ri > 0` test keeps the
                // unsigned index from wrapping at row 0.
                const size_t body_index = ri - (first_row && ri > 0 ? 1 : 0);
                if (hband && !(first_row && ri == 0)) apply(body_index % 2 == 0 ? "band1Horz" : "band2Horz");
                if (vband) apply(ci % 2 == 0 ? "band1Vert" : "band2Vert");
                if (first_col && ci == 0) apply("firstCol");
                if (last_col && ci + 1 == cells.size()) apply("lastCol");
                if (last_row && ri + 1 == rows.size()) apply("lastRow");
                if (first_row && ri == 0) apply("firstRow");
                Cell cell;
                const auto tcpr = tc.child("w:tcPr");
                // A missing span counts as 1, and zero or negative values are raised to 1, so a
                // cell covers at least one grid column.
                cell.span = std::max(1, tcpr.child("w:gridSpan").attribute("w:val").as_int(1));
                if (auto va = tcpr.child("w:vAlign")) {
                    const std::string_view v = va.attribute("w:val").value();
                    cell.valign = v == "center" ? VAlign::Center : v == "bottom" ? VAlign::Bottom : VAlign::Top;
                }
                // A w:vMerge without a value means the cell continues the one above, so everything
                // except "restart" sets merged_below; a cell without the element keeps the
                // default.
                if (auto vm = tcpr.child("w:vMerge"))
                    cell.merged_below = std::string_view(vm.attribute("w:val").value()) != "restart";
                cell.fill = look.fill;
                // The cell's own shading replaces the fill of the look; when there is none, the
                // look's fill stays.
                if (auto f = read_fill(tcpr.child("w:shd"), sheet_.theme())) cell.fill = f;
                TableBorders cb = read_table_borders(tcpr.child("w:tcBorders"));
                cell.borders = CellBorders{cb.top, cb.left, cb.bottom, cb.right};
                if (look.borders.top || look.borders.bottom) {
                    // A condition's own borders (a header row's rule) count as the cell's.
                    if (!cell.borders.top) cell.borders.top = look.borders.top;
                    if (!cell.borders.bottom) cell.borders.bottom = look.borders.bottom;
                }
                CellLook para_look = look;
                para_look.para = ParaProps{};
                para_look.para.merge(look.para);
                // The look reaches the cell's paragraphs through this pointer to a local, which is
                // used during the call and not kept. A table nested in the cell does not receive
                // it and starts from its own style.
                cell.blocks = blocks(tc, part, rels, &para_look);
                row.cells.push_back(std::move(cell));
            }
            tbl.rows.push_back(std::move(row));
        }
        return tbl;
    }

    // Anything but the three "off" words counts as on, including an empty value.
    static bool on_off_text(std::string_view v) { return !(v == "0" || v == "false" || v == "off"); }

    const Parts& parts_;
    StyleSheet& sheet_;
    std::vector<std::string>& warnings_;
    int depth_ = 0;
};

// Overwrites just the values that are present, so the defaults of Section remain for the rest, and
// a null node changes nothing.
void read_section(pugi::xml_node s, Section& sec) {
    if (auto sz = s.child("w:pgSz")) {
        if (auto w = twips(sz, "w:w")) sec.page_width = *w;
        if (auto h = twips(sz, "w:h")) sec.page_height = *h;
    }
    if (auto m = s.child("w:pgMar")) {
        // Word uses a negative top or bottom margin to fix the body's position whatever the
        // header's height; the distance itself is the absolute value.
        if (auto v = twips(m, "w:top")) sec.top = std::abs(*v);
        if (auto v = twips(m, "w:bottom")) sec.bottom = std::abs(*v);
        if (auto v = twips(m, "w:left")) sec.left = *v;
        if (auto v = twips(m, "w:right")) sec.right = *v;
        if (auto v = twips(m, "w:header")) sec.header = *v;
        if (auto v = twips(m, "w:footer")) sec.footer = *v;
    }
}

}  // namespace

// Fails only when the main part is missing or not well-formed. Absent styles, theme, numbering,
// settings or properties are skipped, and the defaults stand.
std::expected<Document, std::string> read_document(const Parts& parts) {
    Document doc;
    // The main part is named by the package relationships; Word's own name otherwise.
    std::string main = "word/document.xml";
    {
        pugi::xml_document rels;
        if (parse(parts, "_rels/.rels", rels))
            for (auto r : rels.child("Relationships").children("Relationship"))
                if (std::string_view(r.attribute("Type").value()).ends_with("/officeDocument"))
                    main = resolve_target("", r.attribute("Target").value());
    }
    // Must live until the end of the function, as `body`, `sect` and the reader's extra_sections
    // are handles into it. It is loaded directly, not through parse(), to get the reason for a
    // failure into the error.
    pugi::xml_document xml;
    if (!parts.contains(main)) return std::unexpected("the document has no main part (" + main + ")");
    if (auto res = xml.load_buffer(parts.at(main)->data(), parts.at(main)->size(),
                                   pugi::parse_default | pugi::parse_ws_pcdata);
        !res)
        return std::unexpected(std::string("the document's main part is not valid XML: ") + res.description());
    const Rels rels = read_rels(parts, main);
    StyleSheet sheet;
    auto part_of = [&](std::string_view suffix, const std::string& fallback) {
        // The relationship decides where a part is, and the usual Word name is used when there is
        // none. The map is unordered, so with several matches it is unspecified which one is
        // found.
        for (const auto& [id, r] : rels)
            if (std::string_view(r.type).ends_with(suffix) && !r.external) return r.target;
        return fallback;
    };
    pugi::xml_document styles, theme, numbering, settings;
    // All of this must be in the sheet before the Reader starts, because each paragraph asks it
    // for theme, styles and labels while being read.
    if (parse(parts, part_of("/theme", "word/theme/theme1.xml"), theme)) sheet.load_theme(theme);
    if (parse(parts, part_of("/styles", "word/styles.xml"), styles)) sheet.load_styles(styles);
    if (parse(parts, part_of("/numbering", "word/numbering.xml"), numbering)) sheet.load_numbering(numbering);
    if (parse(parts, part_of("/settings", "word/settings.xml"), settings))
        if (auto t = twips(settings.child("w:settings").child("w:defaultTabStop"), "w:val"); t && *t > 0)
            doc.default_tab = *t;
    {
        pugi::xml_document core;
        // The root element is taken as the first child, whatever its name; without a title the
        // text is an empty string.
        if (parse(parts, "docProps/core.xml", core)) doc.title = core.first_child().child("dc:title").text().get();
    }

    Reader reader(parts, sheet, doc.warnings);
    const auto body = xml.child("w:document").child("w:body");
    // Comes before the section code below, as reading the body is what fills extra_sections.
    doc.body = reader.blocks(body, main, rels);
    const auto sect = body.child("w:sectPr");
    if (!reader.extra_sections.empty())
        reader.warn(
            "The document has several sections; the PDF lays out every page with the last section's page settings.");
    // The body's own w:sectPr describes the last section. Without it the last one found in a
    // paragraph is used, and without that a null node, which leaves the defaults.
    read_section(sect ? sect : (reader.extra_sections.empty() ? pugi::xml_node() : reader.extra_sections.back()),
                 doc.section);
    // `kind` is "default", "first" or "even".
    auto header_footer = [&](const char* ref, const char* root, std::string_view kind, std::vector<Block>& into) {
        std::string id;
        // A reference without a type counts as "default". With no reference of the wanted kind, id
        // stays empty and `into` is left as it was.
        for (auto r : sect.children(ref))
            if (std::string_view(r.attribute("w:type").as_string("default")) == kind) id = r.attribute("r:id").value();
        auto it = rels.find(id);
        if (id.empty() || it == rels.end()) return;
        pugi::xml_document part;
        if (!parse(parts, it->second.target, part)) return;
        // A header has its own relationships, so its pictures and links must be looked up there
        // and not in the body's. `part` is freed on return; what remains is the blocks.
        into = reader.blocks(part.child(root), it->second.target, read_rels(parts, it->second.target));
    };
    if (sect) {
        header_footer("w:headerReference", "w:hdr", "default", doc.section.header_blocks);
        header_footer("w:footerReference", "w:ftr", "default", doc.section.footer_blocks);
        // title_page is set even if no "first" header or footer exists; their block lists then
        // stay empty.
        if (auto t = sect.child("w:titlePg"); t && on_off(t)) {
            doc.section.title_page = true;
            header_footer("w:headerReference", "w:hdr", "first", doc.section.first_header_blocks);
            header_footer("w:footerReference", "w:ftr", "first", doc.section.first_footer_blocks);
        }
        // This switch applies to the whole document and so comes from the settings part, while the
        // "even" references themselves are in the section.
        if (auto eo = settings.child("w:settings").child("w:evenAndOddHeaders"); eo && on_off(eo)) {
            doc.section.even_pages = true;
            header_footer("w:headerReference", "w:hdr", "even", doc.section.even_header_blocks);
            header_footer("w:footerReference", "w:ftr", "even", doc.section.even_footer_blocks);
        }
        if (sect.child("w:cols").attribute("w:num").as_int(1) > 1)
            reader.warn("The document's text columns were laid out as a single column in the PDF.");
    }
    return doc;
}

}  // namespace doc_export::pdf_layout
