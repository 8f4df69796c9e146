// The PresentationML writer. Every part is written as one line of XML text; shapes carry their
// own geometry so the finishing passes can move them without reading the layouts.
#include "pptx/writer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pptx/parts.hpp"

namespace doc_export::pptx_writer {
namespace {

using namespace std::string_literals;

constexpr std::string_view kCtRel = "application/vnd.openxmlformats-package.relationships+xml";
// Relationship types are this prefix plus a short name: "slide" becomes the prefix followed by
// "slide". rels_xml handles the one type that lives under another prefix.
constexpr std::string_view kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The three namespace declarations for the root elements of the PresentationML parts. Fragments
// such as shapes and paragraphs use the a:, r: and p: prefixes without declaring them, so they are
// well-formed only inside a root that carries these.
std::string root_attrs() { return fmt::format(R"(xmlns:a="{}" xmlns:r="{}" xmlns:p="{}")", ns::kA, ns::kR, ns::kP); }

// One outgoing link of a part. It has no id field, because its position in the list decides the
// id.
struct Rel {
    std::string type;  // the last segment of the type URI
    std::string target;
};

// Ids come from the position: the first entry is rId1, the second rId2. Part texts quote these
// ids, so reordering a list can point a master, layout or slide reference at the wrong part. Type
// and target go in unescaped and must already be valid attribute text.
std::string rels_xml(const std::vector<Rel>& rels) {
    std::string out = fmt::format(R"({}<Relationships xmlns="{}">)", ns::kXmlDecl, ns::kRels);
    for (std::size_t i = 0; i < rels.size(); ++i) {
        const auto& r = rels[i];
        // Core properties belong to the packaging standard, not to the office document
        // relationships, so their type URI can't be formed from kRelBase.
        std::string type = r.type == "core-properties"
                               ? "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
                               : std::string(kRelBase) + r.type;
        out += fmt::format(R"(<Relationship Id="rId{}" Type="{}" Target="{}"/>)", i + 1, type, r.target);
    }
    return out + "</Relationships>";
}

// Only the first two accents and the two font names come from `t`; the other colours are fixed.
// Font names are escaped, while the colours and `name` are inserted as they are, so they must hold
// nothing that needs escaping.
std::string theme_xml(const Theme& t, std::string_view name) {
    auto srgb = [](std::string_view tag, std::string_view hex) {
        return fmt::format(R"(<a:{0}><a:srgbClr val="{1}"/></a:{0}>)", tag, hex);
    };
    // dk1 and lt1 follow the system's window colours; lastClr is the value a reader uses when it
    // can't ask the system. The master's clrMap turns them into tx1 and bg1, which the text styles
    // and the background use.
    std::string clr =
        R"(<a:clrScheme name="Office"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>)";
    clr += srgb("dk2", "44546A") + srgb("lt2", "E7E6E6") + srgb("accent1", t.accent1) + srgb("accent2", t.accent2) +
           srgb("accent3", "A5A5A5") + srgb("accent4", "FFC000") + srgb("accent5", "5B9BD5") +
           srgb("accent6", "70AD47") + srgb("hlink", "0563C1") + srgb("folHlink", "954F72") + "</a:clrScheme>";
    std::string fonts = fmt::format(
        R"(<a:fontScheme name="Office"><a:majorFont><a:latin typeface="{}"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="{}"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme>)",
        parts::xml_text(t.major_font), parts::xml_text(t.minor_font));
    // phClr stands for the colour given by whoever refers to the style, so one fill definition
    // serves any colour.
    const std::string solid_ph = R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)";
    const std::string line =
        R"(<a:ln w="{}" cap="flat" cmpd="sng" algn="ctr"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:prstDash val="solid"/><a:miter lim="800000"/></a:ln>)";
    // The schema wants at least three entries in each of these four lists, which is why identical
    // fills and empty effects are repeated. Line widths are in EMU at 12700 to the point: 0.5, 1
    // and 1.5 pt. The bgRef idx="1001" in the master and notes master selects the first entry of
    // bgFillStyleLst, so that list can't be dropped.
    std::string fmt_scheme = R"(<a:fmtScheme name="Office"><a:fillStyleLst>)" + solid_ph + solid_ph + solid_ph +
                             "</a:fillStyleLst><a:lnStyleLst>" + fmt::format(fmt::runtime(line), 6350) +
                             fmt::format(fmt::runtime(line), 12700) + fmt::format(fmt::runtime(line), 19050) +
                             "</a:lnStyleLst><a:effectStyleLst>" +
                             "<a:effectStyle><a:effectLst/></a:effectStyle>"
                             "<a:effectStyle><a:effectLst/></a:effectStyle>"
                             "<a:effectStyle><a:effectLst/></a:effectStyle>"
                             "</a:effectStyleLst><a:bgFillStyleLst>" +
                             solid_ph + solid_ph + solid_ph + "</a:bgFillStyleLst></a:fmtScheme>";
    return fmt::format(
        R"({}<a:theme xmlns:a="{}" name="{}"><a:themeElements>{}{}{}</a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>)",
        ns::kXmlDecl, ns::kA, name, clr, fonts, fmt_scheme);
}

// A shape with its own position: a placeholder of the given type, or a plain text box.
struct Box {
    // Left, top, width and height in EMU, 914400 to the inch.
    std::int64_t x, y, cx, cy;
};

std::string xfrm(const Box& b) {
    return fmt::format(R"(<a:xfrm><a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/></a:xfrm>)", b.x, b.y, b.cx, b.cy);
}

// `ph` and `body` are finished markup and `name` goes in unescaped, so user text has to pass
// through text_paragraph first. `body` needs at least one paragraph, since a text body without one
// breaks the schema. `id` must be unique within its part; 1 is taken by the root group in
// shape_tree.
std::string placeholder(int id, std::string_view name, std::string_view ph, const Box& b, std::string_view body) {
    return fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="{}"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr><p:nvPr>{}</p:nvPr></p:nvSpPr><p:spPr>{}</p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>{}</p:txBody></p:sp>)",
        id, name, ph, xfrm(b), body);
}

// Used where a text body has nothing to say but still must hold a paragraph.
std::string empty_paragraph() { return R"(<a:p><a:endParaRPr lang="en-US" dirty="0"/></a:p>)"; }

// `size` is in hundredths of a point, so "2800" is 28 pt; an empty one writes no sz and leaves the
// size to the inherited style. Empty text gives a paragraph without a run, and the size is then
// ignored. The text becomes a single run and is not split at line breaks; notes_body does that
// before calling.
std::string text_paragraph(std::string_view text, std::string_view size) {
    if (text.empty()) return empty_paragraph();
    std::string sz = size.empty() ? "" : fmt::format(R"( sz="{}")", size);
    return fmt::format(R"(<a:p><a:r><a:rPr lang="en-US"{} dirty="0"/><a:t>{}</a:t></a:r></a:p>)", sz,
                       parts::xml_text(text));
}

constexpr std::string_view kTitlePh = R"(<p:ph type="title"/>)";
constexpr std::string_view kCtrTitlePh = R"(<p:ph type="ctrTitle"/>)";
// The master, the layouts with a body and the slides share this idx. A slide's placeholder finds
// its layout counterpart through it, so changing it in one place would cut the inheritance.
constexpr std::string_view kBodyPh = R"(<p:ph type="body" idx="1"/>)";

// Placeholder boxes of the master and layouts, scaled from a 10 by 7.5 inch page.
struct Frames {
    Box title, body, ctr_title, sub_title, sec_title, sec_body;
};

// Each axis scales on its own, so a wider page stretches boxes sideways only. For a page of
// 12192000 by 6858000 the title's x goes from 457200 to 609600 and its width from 8229600 to
// 10972800, while y and height stay the same. Fractions of an EMU are cut off by the cast.
Frames placeholder_frames(std::uint32_t w, std::uint32_t h) {
    auto sx = [w](double v) { return static_cast<std::int64_t>(v * w / 9144000.0); };
    auto sy = [h](double v) { return static_cast<std::int64_t>(v * h / 6858000.0); };
    auto box = [&](double x, double y, double cx, double cy) { return Box{sx(x), sy(y), sx(cx), sy(cy)}; };
    return {box(457200, 274638, 8229600, 1143000),  box(457200, 1600200, 8229600, 4525963),
            box(685800, 2130425, 7772400, 1470025), box(1371600, 3886200, 6400800, 1752600),
            box(722313, 4406900, 7772400, 1362075), box(722313, 2906713, 7772400, 1500187)};
}

// The root group is mandatory and takes shape id 1, so callers number their shapes from 2. Its
// all-zero transform leaves the children in slide coordinates. An empty `shapes` still gives a
// valid tree, which the blank layout relies on.
std::string shape_tree(std::string_view shapes) {
    return R"(<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)"s +
           std::string(shapes) + "</p:spTree>";
}

// `level` counts from 1. The left margin is 342900 for level 1, 742950 for level 2 and 1143000 for
// level 3. The negative indent pulls the first line back by 342900, so the bullet hangs left of
// the text: at 0 for level 1 and at 400050 for level 2. Spacing, bullet and defRPr stand in the
// order the schema demands.
std::string level_style(int level, std::string_view size, bool bullet) {
    std::int64_t mar = 342900 + 400050 * (level - 1);
    std::string bu = bullet ? R"(<a:buFont typeface="Arial"/><a:buChar char="&#8226;"/>)" : "<a:buNone/>";
    return fmt::format(
        R"(<a:lvl{0}pPr marL="{1}" indent="-342900" algn="l"><a:spcBef><a:spcPct val="20000"/></a:spcBef>{2}<a:defRPr sz="{3}"><a:solidFill><a:schemeClr val="tx1"/></a:solidFill><a:latin typeface="+mn-lt"/><a:ea typeface="+mn-ea"/><a:cs typeface="+mn-cs"/></a:defRPr></a:lvl{0}pPr>)",
        level, mar, bu, size);
}

// The master supplies the text styles and the colour map that layouts and slides inherit; both say
// so with masterClrMapping.
std::string master_xml(const Frames& f) {
    std::string shapes =
        placeholder(2, "Title Placeholder 1", kTitlePh, f.title, text_paragraph("Click to edit the title", "")) +
        placeholder(3, "Text Placeholder 2", kBodyPh, f.body, text_paragraph("Click to edit the text", ""));
    std::string layouts;
    // Layout ids run from 2147483649 to 2147483653. They share one number space with the master's
    // id, 2147483648 in presentation.xml, and must not collide with it. The r:id values count on
    // build_parts listing the five layouts first in the master's relationships.
    for (int i = 1; i <= 5; ++i) layouts += fmt::format(R"(<p:sldLayoutId id="{}" r:id="rId{}"/>)", 2147483648u + i, i);
    std::string title_style =
        R"(<p:titleStyle><a:lvl1pPr algn="l" defTabSz="914400" rtl="0" eaLnBrk="1" latinLnBrk="0" hangingPunct="1"><a:lnSpc><a:spcPct val="90000"/></a:lnSpc><a:spcBef><a:spcPct val="0"/></a:spcBef><a:buNone/><a:defRPr sz="4400" kern="1200"><a:solidFill><a:schemeClr val="tx1"/></a:solidFill><a:latin typeface="+mj-lt"/><a:ea typeface="+mj-ea"/><a:cs typeface="+mj-cs"/></a:defRPr></a:lvl1pPr></p:titleStyle>)";
    // Three levels are styled; text_paragraph writes no level, so the writer's own text uses the
    // first.
    std::string body_style = "<p:bodyStyle>" + level_style(1, "2800", true) + level_style(2, "2400", true) +
                             level_style(3, "2000", true) + "</p:bodyStyle>";
    std::string other_style = R"(<p:otherStyle><a:defPPr><a:defRPr lang="en-US"/></a:defPPr></p:otherStyle>)";
    return fmt::format(
        R"({}<p:sldMaster {}><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg>{}</p:cSld><p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/><p:sldLayoutIdLst>{}</p:sldLayoutIdLst><p:txStyles>{}{}{}</p:txStyles></p:sldMaster>)",
        ns::kXmlDecl, root_attrs(), shape_tree(shapes), layouts, title_style, body_style, other_style);
}

struct LayoutInfo {
    std::string_view name;
    std::string_view type;
};

// The order is a contract: entry n-1 describes slideLayout{n}.xml, and n is also the numeric value
// of the matching Layout enumerator. layout_xml casts n to Layout, and build_parts casts a slide's
// layout back to n for its relationship. A new layout also needs the loops that count to 5
// extended.
constexpr LayoutInfo kLayouts[] = {{"Title Slide", "title"},
                                   {"Title and Content", "obj"},
                                   {"Title Only", "titleOnly"},
                                   {"Section Header", "secHead"},
                                   {"Blank", "blank"}};

// `n` must be 1 to 5, as it indexes kLayouts directly. The placeholders hold empty paragraphs;
// they exist to give slides a type, an idx and a position to inherit.
std::string layout_xml(int n, const Frames& f) {
    const auto& info = kLayouts[n - 1];
    std::string shapes;
    switch (static_cast<Layout>(n)) {
        case Layout::TitleSlide:
            shapes = placeholder(2, "Title 1", kCtrTitlePh, f.ctr_title, empty_paragraph());
            break;
        case Layout::TitleAndContent:
            shapes = placeholder(2, "Title 1", kTitlePh, f.title, empty_paragraph()) +
                     placeholder(3, "Content Placeholder 2", kBodyPh, f.body, empty_paragraph());
            break;
        case Layout::TitleOnly:
            shapes = placeholder(2, "Title 1", kTitlePh, f.title, empty_paragraph());
            break;
        case Layout::SectionHeader:
            shapes = placeholder(2, "Title 1", kTitlePh, f.sec_title, empty_paragraph()) +
                     placeholder(3, "Text Placeholder 2", kBodyPh, f.sec_body, empty_paragraph());
            break;
        // No placeholders at all; slide_xml accordingly writes neither title nor bullets on a
        // blank slide.
        case Layout::Blank:
            break;
    }
    return fmt::format(
        R"({}<p:sldLayout {} type="{}" preserve="1"><p:cSld name="{}">{}</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>)",
        ns::kXmlDecl, root_attrs(), info.type, info.name, shape_tree(shapes));
}

// In EMU, about 0.41 inch. It sets the table's row and frame heights and also where slide_xml
// starts the body below a table, so those stay in agreement. PowerPoint treats a row's height as a
// minimum and grows it when text wraps.
constexpr std::int64_t kRowHeight = 370840;

// The frame's size is derived, not given: the width is the sum of the columns and the height is
// rows times kRowHeight, so 3 rows give 1112520. The caller makes sure there is at least one row
// and one column.
std::string table_xml(const Table& t, int id) {
    std::int64_t width = 0;
    for (auto w : t.col_widths) width += w;
    std::string out = fmt::format(
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{0}" name="Table {0}"/><p:cNvGraphicFramePr><a:graphicFrameLocks noGrp="1"/></p:cNvGraphicFramePr><p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="{1}" y="{2}"/><a:ext cx="{3}" cy="{4}"/></p:xfrm><a:graphic><a:graphicData uri="{5}"><a:tbl><a:tblPr firstRow="1" bandRow="1"/><a:tblGrid>)",
        id, t.x, t.y, width, kRowHeight * static_cast<std::int64_t>(t.rows.size()), ns::kTable);
    for (auto w : t.col_widths) out += fmt::format(R"(<a:gridCol w="{}"/>)", w);
    out += "</a:tblGrid>";
    constexpr std::string_view border = R"(<a:solidFill><a:srgbClr val="BFBFBF"/></a:solidFill>)";
    for (const auto& row : t.rows) {
        out += fmt::format(R"(<a:tr h="{}">)", kRowHeight);
        // Every row has as many cells as the grid has columns; PowerPoint refuses ragged rows.
        for (std::size_t c = 0; c < t.col_widths.size(); ++c) {
            static const Cell kEmpty;
            // The column widths decide the count. With three columns, a row of two cells gets
            // kEmpty as its third, and a row of five loses its last two.
            const Cell& cell = c < row.size() ? row[c] : kEmpty;
            out += "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p>";
            if (cell.text.empty()) {
                // The size is stated even without text, so anything typed into the cell later
                // matches the 14 pt of the filled ones.
                out += R"(<a:endParaRPr lang="en-US" sz="1400" dirty="0"/>)";
            } else {
                // The rPr tag is left open here on purpose: the branch below either adds a colour
                // fill and a closing tag, or closes it in place.
                out += fmt::format(R"(<a:r><a:rPr lang="en-US" sz="1400"{} dirty="0")", cell.bold ? R"( b="1")" : "");
                if (cell.color)
                    out += fmt::format(R"(><a:solidFill><a:srgbClr val="{}"/></a:solidFill></a:rPr>)", *cell.color);
                else
                    out += "/>";
                out += fmt::format("<a:t>{}</a:t></a:r>", parts::xml_text(cell.text));
            }
            out += "</a:p></a:txBody><a:tcPr>";
            // The schema fixes the order inside tcPr: left, right, top and bottom lines, then the
            // fill. Writing the fill first would make the part invalid. Each line is 12700 EMU, or
            // 1 pt, and neighbouring cells both draw the edge they share.
            for (std::string_view e : {"a:lnL", "a:lnR", "a:lnT", "a:lnB"})
                out += fmt::format(R"(<{0} w="12700">{1}</{0}>)", e, border);
            // A cell without a colour says noFill outright, so the slide shows through it.
            out += cell.fill ? fmt::format(R"(<a:solidFill><a:srgbClr val="{}"/></a:solidFill>)", *cell.fill)
                             : "<a:noFill/>";
            out += "</a:tcPr></a:tc>";
        }
        out += "</a:tr>";
    }
    return out + "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
}

// Shapes are added in the order title, body, table, with ids from 2 upwards that advance only when
// a shape is written. A slide with a title and a table but no bullets therefore uses 2 and 3. On a
// blank slide only the table is drawn.
std::string slide_xml(const SlideContent& s, const Frames& f) {
    std::string shapes;
    int id = 2;
    const bool has_title_ph = s.layout != Layout::Blank;
    if (has_title_ph) {
        // The type has to match the layout's own title placeholder: ctrTitle on the title slide,
        // title on the others.
        const bool ctr = s.layout == Layout::TitleSlide;
        const Box& box = ctr ? f.ctr_title : s.layout == Layout::SectionHeader ? f.sec_title : f.title;
        shapes += placeholder(id, fmt::format("Title {}", id - 1), ctr ? kCtrTitlePh : kTitlePh, box,
                              text_paragraph(s.title, ""));
        ++id;
    }
    // Without bullets no body shape is written at all, so the slide carries no empty placeholder.
    if (!s.bullets.empty() && s.layout != Layout::Blank) {
        std::string body;
        // An empty bullet stays in the list as an empty paragraph. The 28 pt size is written on
        // the run and so wins over whatever the layout or master says.
        for (const auto& b : s.bullets) body += text_paragraph(b, "2800");
        Box box = s.layout == Layout::SectionHeader ? f.sec_body
                  : s.layout == Layout::TitleSlide  ? f.sub_title
                                                    : f.body;
        // A table sits where the body would start: the body text goes below it.
        if (s.table && !s.table->rows.empty() && s.table->y < box.y + box.cy) {
            // The gap of 182880 EMU is 0.2 inch. On a 9144000 by 6858000 page with a three-row
            // table at y 1600200, the table ends at 2712720 and the body starts at 2895600.
            const std::int64_t top = s.table->y + kRowHeight * static_cast<std::int64_t>(s.table->rows.size()) + 182880;
            // This must run before box.y is overwritten, because the old y is needed for the
            // body's bottom edge. In the example that edge is 6126163, leaving a height of
            // 3230563. With eleven rows only 263843 would remain, so the minimum of 600000
            // applies; the floor also rules out a negative height, which is not valid in an
            // extent.
            box.cy = std::max<std::int64_t>(box.y + box.cy - top, 600000);
            box.y = top;
        }
        shapes += placeholder(id, fmt::format("Content Placeholder {}", id - 1), kBodyPh, box, body);
        ++id;
    }
    // Coming last in the tree, the table is painted above the placeholders wherever they overlap.
    // Tables without rows or columns are left out, since an empty grid has nothing to show.
    if (s.table && !s.table->rows.empty() && !s.table->col_widths.empty()) shapes += table_xml(*s.table, id++);
    return fmt::format(R"({}<p:sld {}><p:cSld>{}</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>)",
                       ns::kXmlDecl, root_attrs(), shape_tree(shapes));
}

// One paragraph per line: "a\n\nb" gives three, the middle one empty. A trailing newline adds an
// empty paragraph, and empty notes still give one, so the text body is never without a paragraph.
std::string notes_body(std::string_view notes) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto nl = notes.find('\n', start);
        // When no newline is left, npos as the length takes the rest of the text.
        out += text_paragraph(notes.substr(start, nl == std::string_view::npos ? nl : nl - start), "");
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

constexpr Box kNotesImage{685800, 1143000, 5486400, 3086100};
constexpr Box kNotesBody{685800, 4400550, 5486400, 3600450};

// Written once per package and only when some slide has notes. It needs a colour map of its own,
// as notes slides refer to it through masterClrMapping.
std::string notes_master_xml() {
    std::string shapes =
        placeholder(2, "Slide Image Placeholder 1", R"(<p:ph type="sldImg" idx="2"/>)", kNotesImage,
                    empty_paragraph()) +
        placeholder(3, "Notes Placeholder 2", R"(<p:ph type="body" idx="1"/>)", kNotesBody, empty_paragraph());
    return fmt::format(
        R"({}<p:notesMaster {}><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg>{}</p:cSld><p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/></p:notesMaster>)",
        ns::kXmlDecl, root_attrs(), shape_tree(shapes));
}

// The shapes are spelled out here because placeholder() writes a position, whereas these leave
// spPr empty and take theirs from the notes master. The image placeholder has no content;
// PowerPoint fills it with the slide's picture.
std::string notes_slide_xml(std::string_view notes) {
    std::string image =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Slide Image Placeholder 1"/><p:cNvSpPr><a:spLocks noGrp="1" noRot="1" noChangeAspect="1"/></p:cNvSpPr><p:nvPr><p:ph type="sldImg"/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>)";
    std::string body = fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Notes Placeholder 2"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>{}</p:txBody></p:sp>)",
        notes_body(notes));
    return fmt::format(R"({}<p:notes {}><p:cSld>{}</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>)",
                       ns::kXmlDecl, root_attrs(), shape_tree(image + body));
}

// `notes` holds the 1-based numbers of the slides that have notes: 3 slides and {2} list slide1 to
// slide3 and notesSlide2. The list must match the parts build_parts adds. A part missing here
// would fall back to plain application/xml and not be recognised for what it is.
std::string content_types(std::size_t slides, const std::vector<std::size_t>& notes) {
    const std::string pml = "application/vnd.openxmlformats-officedocument.presentationml.";
    auto over = [](std::string_view part, std::string_view type) {
        return fmt::format(R"(<Override PartName="/{}" ContentType="{}"/>)", part, type);
    };
    std::string out = fmt::format(
        R"({}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="{}"/><Default Extension="xml" ContentType="application/xml"/>)",
        ns::kXmlDecl, kCtRel);
    out += over("ppt/presentation.xml", pml + "presentation.main+xml");
    out += over("ppt/slideMasters/slideMaster1.xml", pml + "slideMaster+xml");
    for (int i = 1; i <= 5; ++i)
        out += over(fmt::format("ppt/slideLayouts/slideLayout{}.xml", i), pml + "slideLayout+xml");
    for (std::size_t i = 1; i <= slides; ++i) out += over(fmt::format("ppt/slides/slide{}.xml", i), pml + "slide+xml");
    out += over("ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
    // The second theme exists only for the notes master, so both appear and disappear together
    // with the notes.
    if (!notes.empty()) {
        out += over("ppt/theme/theme2.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
        out += over("ppt/notesMasters/notesMaster1.xml", pml + "notesMaster+xml");
        for (auto n : notes) out += over(fmt::format("ppt/notesSlides/notesSlide{}.xml", n), pml + "notesSlide+xml");
    }
    out += over("ppt/presProps.xml", pml + "presProps+xml");
    out += over("ppt/viewProps.xml", pml + "viewProps+xml");
    out += over("ppt/tableStyles.xml", "application/vnd.openxmlformats-officedocument.presentationml.tableStyles+xml");
    out += over("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
    return out + "</Types>";
}

}  // namespace

// Lays out the whole package in memory. The frames are computed once and shared by master, layouts
// and slides, so a slide's boxes agree with its layout's. Part names, relationship targets and
// content types are built separately from the same numbers, so renaming or adding a part means
// changing all three.
Result<Entries> build_parts(const std::string& title, const std::vector<SlideContent>& slides,
                            const Settings& settings) {
    const Frames f = placeholder_frames(settings.width, settings.height);
    Entries e;
    auto add = [&e](std::string name, std::string text) { e.push_back({std::move(name), std::move(text)}); };

    // Collected before anything is written, because the content types, presentation and notes
    // parts all depend on it. Notes parts take the number of their slide, so notes on slides 1 and
    // 3 give notesSlide1 and notesSlide3, with no number 2.
    std::vector<std::size_t> with_notes;
    for (std::size_t i = 0; i < slides.size(); ++i)
        if (!slides[i].notes.empty()) with_notes.push_back(i + 1);

    add("[Content_Types].xml", content_types(slides.size(), with_notes));
    add("_rels/.rels",
        rels_xml({{"officeDocument", "ppt/presentation.xml"}, {"core-properties", "docProps/core.xml"}}));
    add("docProps/core.xml",
        fmt::format(
            R"({}<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title>{}</dc:title></cp:coreProperties>)",
            ns::kXmlDecl, parts::xml_text(title)));

    // Presentation: master, notes master, slides, then the parts every package carries.
    std::vector<Rel> pres_rels{{"slideMaster", "slideMasters/slideMaster1.xml"}};
    // Slide ids start at 256, the lowest the format allows. The r:id is the list's size just after
    // the push, so it names the entry just added: the first slide gets rId2, since the master
    // holds rId1.
    std::string slide_ids;
    for (std::size_t i = 1; i <= slides.size(); ++i) {
        pres_rels.push_back({"slide", fmt::format("slides/slide{}.xml", i)});
        slide_ids += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", 255 + i, pres_rels.size());
    }
    std::string notes_ids;
    // With three slides the notes master becomes rId5. Without notes the string stays empty, and
    // the element is missing from presentation.xml altogether.
    if (!with_notes.empty()) {
        pres_rels.push_back({"notesMaster", "notesMasters/notesMaster1.xml"});
        notes_ids = fmt::format(R"(<p:notesMasterIdLst><p:notesMasterId r:id="rId{}"/></p:notesMasterIdLst>)",
                                pres_rels.size());
    }
    // Nothing in presentation.xml quotes the ids of these four; readers find them by type. They
    // can therefore shift with the number of slides.
    pres_rels.push_back({"presProps", "presProps.xml"});
    pres_rels.push_back({"viewProps", "viewProps.xml"});
    pres_rels.push_back({"theme", "theme/theme1.xml"});
    pres_rels.push_back({"tableStyles", "tableStyles.xml"});
    // The master's rId1 is fixed in the text, so it must stay first in pres_rels. The child
    // elements follow the schema's sequence: masters, notes master, slides, slide size, notes
    // size.
    add("ppt/presentation.xml",
        fmt::format(
            R"({}<p:presentation {} saveSubsetFonts="1"><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>{}<p:sldIdLst>{}</p:sldIdLst><p:sldSz cx="{}" cy="{}"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>)",
            ns::kXmlDecl, root_attrs(), notes_ids, slide_ids, settings.width, settings.height));
    add("ppt/_rels/presentation.xml.rels", rels_xml(pres_rels));
    add("ppt/presProps.xml", fmt::format(R"({}<p:presentationPr {}/>)", ns::kXmlDecl, root_attrs()));
    add("ppt/viewProps.xml",
        fmt::format(R"({}<p:viewPr {}><p:gridSpacing cx="76200" cy="76200"/></p:viewPr>)", ns::kXmlDecl, root_attrs()));
    // The doubled braces are fmt's escape for literal ones around the def value.
    add("ppt/tableStyles.xml",
        fmt::format(R"({}<a:tblStyleLst xmlns:a="{}" def="{{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}}"/>)", ns::kXmlDecl,
                    ns::kA));
    add("ppt/theme/theme1.xml", theme_xml(settings.theme, "Office Theme"));

    add("ppt/slideMasters/slideMaster1.xml", master_xml(f));
    // Layouts go first so that they become rId1 to rId5, the ids master_xml writes in its layout
    // list. The theme follows as rId6 and is not quoted anywhere.
    std::vector<Rel> master_rels;
    for (int i = 1; i <= 5; ++i)
        master_rels.push_back({"slideLayout", fmt::format("../slideLayouts/slideLayout{}.xml", i)});
    master_rels.push_back({"theme", "../theme/theme1.xml"});
    add("ppt/slideMasters/_rels/slideMaster1.xml.rels", rels_xml(master_rels));
    // Master and layout link to each other: the master lists its layouts, and each layout names
    // its master here.
    for (int i = 1; i <= 5; ++i) {
        add(fmt::format("ppt/slideLayouts/slideLayout{}.xml", i), layout_xml(i, f));
        add(fmt::format("ppt/slideLayouts/_rels/slideLayout{}.xml.rels", i),
            rels_xml({{"slideMaster", "../slideMasters/slideMaster1.xml"}}));
    }

    for (std::size_t i = 1; i <= slides.size(); ++i) {
        const auto& s = slides[i - 1];
        add(fmt::format("ppt/slides/slide{}.xml", i), slide_xml(s, f));
        // The layout's numeric value picks the file, so it must be 1 to 5. slide_xml quotes no
        // relationship ids, which leaves the order of this list free.
        std::vector<Rel> rels{
            {"slideLayout", fmt::format("../slideLayouts/slideLayout{}.xml", static_cast<int>(s.layout))}};
        if (!s.notes.empty()) rels.push_back({"notesSlide", fmt::format("../notesSlides/notesSlide{}.xml", i)});
        add(fmt::format("ppt/slides/_rels/slide{}.xml.rels", i), rels_xml(rels));
    }
    // The notes master gets a theme part to itself, filled from a default Theme, so the accents
    // and fonts in `settings` don't reach the notes pages.
    if (!with_notes.empty()) {
        add("ppt/notesMasters/notesMaster1.xml", notes_master_xml());
        add("ppt/notesMasters/_rels/notesMaster1.xml.rels", rels_xml({{"theme", "../theme/theme2.xml"}}));
        add("ppt/theme/theme2.xml", theme_xml(Theme{}, "Office Theme"));
        for (auto n : with_notes) {
            add(fmt::format("ppt/notesSlides/notesSlide{}.xml", n), notes_slide_xml(slides[n - 1].notes));
            // The link runs both ways: the slide's relationships name the notes part, and the
            // notes part names the slide by the same number.
            add(fmt::format("ppt/notesSlides/_rels/notesSlide{}.xml.rels", n),
                rels_xml({{"notesMaster", "../notesMasters/notesMaster1.xml"},
                          {"slide", fmt::format("../slides/slide{}.xml", n)}}));
        }
    }
    return e;
}

// Builds the parts and packs them into one file. An error from either step reaches the caller
// unchanged.
Result<Bytes> build(const std::string& title, const std::vector<SlideContent>& slides, const Settings& settings) {
    auto parts = build_parts(title, slides, settings);
    if (!parts) return std::unexpected(parts.error());
    return rezip(*parts);
}

}  // namespace doc_export::pptx_writer
