// PresentationML for the items of a scene slide, appended as text. These writers never fail:
// an item they can't use is skipped, odd values are clamped or floored.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "common/text.hpp"
#include "office/package.hpp"
#include "pptx/parts.hpp"
#include "pptx/scene_xml.hpp"

namespace doc_export {
namespace {

// Nearest integer, halves away from zero; out-of-range values saturate rather than overflow.
std::int64_t round_i(double v) {
    // NaN has to go first: it fails both comparisons below, and casting it to an integer is
    // undefined.
    if (std::isnan(v)) return 0;
    // The limit sits just under 2^63 (about 9.223e18), so a value that passes both checks always
    // fits the cast.
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(std::round(v));
}

// Offset and extent in EMU, already scaled and rounded. geometry() keeps cx and cy at 1 or more; x
// and y may be negative.
struct Geometry {
    std::int64_t x, y, cx, cy;
};

std::optional<Geometry> geometry(const SceneBox& b, double sx, double sy) {
    // The negated comparisons turn away NaN sizes as well as zero and negative ones; the item
    // writers then skip the item.
    if (!(b.w > 0) || !(b.h > 0)) return std::nullopt;
    // A tiny box can round to 0, so the extent is raised to 1 EMU and the item keeps a size.
    return Geometry{round_i(sx * b.x), round_i(sy * b.y), std::max<std::int64_t>(round_i(sx * b.w), 1),
                    std::max<std::int64_t>(round_i(sy * b.h), 1)};
}

// The element name is a parameter because a graphic frame carries its transform as p:xfrm, while
// shapes and pictures use a:xfrm with the same children.
std::string xfrm(const Geometry& g, std::string_view tag) {
    return fmt::format(R"(<{0}><a:off x="{1}" y="{2}"/><a:ext cx="{3}" cy="{4}"/></{0}>)", tag, g.x, g.y, g.cx, g.cy);
}

constexpr std::string_view kRect = R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom>)";

// The threshold lies just above 1/255 (0.0039), so an 8-bit alpha of 1 counts as invisible and 2
// (0.0078) as visible. NaN counts as invisible.
bool visible(const SceneColor& c) { return c.alpha > 0.004; }

std::string fill_xml(const std::optional<SceneColor>& fill) {
    if (fill && visible(*fill)) return "<a:solidFill>" + color_xml(*fill) + "</a:solidFill>";
    return "<a:noFill/>";
}

bool stroke_drawn(const std::optional<SceneStroke>& s) { return s && s->width > 0 && visible(s->color); }

// The width follows the horizontal scale even where sx and sy differ. The floor of 1270 EMU is a
// tenth of a point.
std::int64_t line_width(const SceneStroke& s, double sx) { return std::max<std::int64_t>(round_i(sx * s.width), 1270); }

// Maps CSS-like and DrawingML spellings to the algn values. The match is case-sensitive, and
// unknown or empty values fall back to left.
std::string_view drawing_align(std::string_view align) {
    if (align == "right" || align == "r" || align == "end") return "r";
    if (align == "center" || align == "ctr") return "ctr";
    if (align == "justify" || align == "just") return "just";
    return "l";
}

// The result is empty when no run has text, which text_xml uses to drop the paragraph.
std::string runs_xml(const std::vector<TextRun>& runs) {
    std::string out;
    for (const auto& r : runs) out += run_xml(r);
    return out;
}

// Returns an open paragraph: the caller appends the runs and the closing a:p tag. The children of
// a:pPr follow the schema's order, line spacing, space after, then bullet.
std::string paragraph_xml(const TextParagraph& p) {
    std::string out = fmt::format(R"(<a:p><a:pPr algn="{}">)", drawing_align(p.align));
    // The height is a multiple of the normal line, so 1.2 becomes 120000, or 120%. Values outside
    // 0.5 to 4 write nothing and leave the inherited spacing.
    if (p.line_height && std::isfinite(*p.line_height) && *p.line_height > 0.5 && *p.line_height < 4)
        out += fmt::format(R"(<a:lnSpc><a:spcPct val="{}"/></a:lnSpc>)", round_i(*p.line_height * 100000));
    // spcPts counts hundredths of a point and a scene unit is taken as 0.75 pt, so 8 units become
    // 600, or 6 pt.
    if (p.space_after > 0.5)
        out += fmt::format(R"(<a:spcAft><a:spcPts val="{}"/></a:spcAft>)", round_i(p.space_after * 75));
    out += "<a:buNone/></a:pPr>";
    return out;
}

}  // namespace

std::string color_xml(const SceneColor& color) {
    // A colour that Brand::color gives no value for is written as black.
    const std::string hex = Brand::color(color.hex).value_or("000000");
    // An alpha of 254/255 (0.99608) already counts as opaque and gets no alpha element; 0.5 is
    // written as 50000. The clamp matters for text colours, which come here without the visible()
    // check.
    if (color.alpha < 0.996)
        return fmt::format(R"(<a:srgbClr val="{}"><a:alpha val="{}"/></a:srgbClr>)", hex,
                           round_i(std::clamp(color.alpha, 0.0, 1.0) * 100000));
    return fmt::format(R"(<a:srgbClr val="{}"/>)", hex);
}

std::string run_xml(const TextRun& run) {
    if (run.text.empty()) return {};
    // sz is in hundredths of a point at 0.75 pt per unit: size 16 gives 1200, or 12 pt. The clamp
    // keeps the result between 300 and 18000.
    std::string out = fmt::format(R"(<a:r><a:rPr lang="en-US" sz="{}" b="{}" i="{}")",
                                  round_i(std::clamp(run.size, 4.0, 240.0) * 75), run.bold ? 1 : 0, run.italic ? 1 : 0);
    if (run.underline) out += R"( u="sng")";
    // The absolute value lets tightened text through too: -1 gives spc="-75".
    if (std::fabs(run.letter_spacing) > 0.1) out += fmt::format(R"( spc="{}")", round_i(run.letter_spacing * 75));
    out += R"( dirty="0"><a:solidFill>)" + color_xml(run.color) + "</a:solidFill>";
    // A blank font name writes no typeface, so the run inherits its font. Otherwise the same name
    // serves Latin, East Asian and complex scripts.
    if (auto font = common::text::trim(run.font); !font.empty()) {
        auto f = xml_escape(font);
        out += fmt::format(R"(<a:latin typeface="{0}"/><a:ea typeface="{0}"/><a:cs typeface="{0}"/>)", f);
    }
    std::string text;
    text.reserve(run.text.size());
    // XML 1.0 forbids the other control characters even when escaped, and one would make the slide
    // unreadable. The unsigned cast keeps UTF-8 bytes from 0x80 up, which a signed char would make
    // negative.
    for (char c : run.text)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') text += c;
    out += "</a:rPr><a:t>" + xml_escape(text) + "</a:t></a:r>";
    return out;
}

std::optional<std::string> shape_xml(const SceneShape& shape, double sx, double sy, std::uint32_t id) {
    auto g = geometry(shape.box, sx, sy);
    // This tests whether a fill or stroke is given, not whether it shows: a fully transparent fill
    // still yields a shape, with a:noFill.
    if (!g || (!shape.fill && !shape.stroke)) return std::nullopt;
    std::string out = fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="{0}" name="Shape {0}"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>)", id);
    out += xfrm(*g, "a:xfrm");
    if (shape.radius > 0.5) {
        // The corner is a share of the shorter side in 1/100000, capped at half: radius 10 on a
        // 100 by 40 box gives 10/40, so 25000. It is taken in scene units, so sx and sy play no
        // part. The floor of 1 keeps the divisor from getting tiny.
        double adj = std::min(shape.radius / std::max(std::min(shape.box.w, shape.box.h), 1.0), 0.5) * 100000;
        out += fmt::format(
            R"(<a:prstGeom prst="roundRect"><a:avLst><a:gd name="adj" fmla="val {}"/></a:avLst></a:prstGeom>)",
            round_i(adj));
    } else {
        out += kRect;
    }
    out += fill_xml(shape.fill);
    if (stroke_drawn(shape.stroke))
        out += fmt::format(R"(<a:ln w="{}"><a:solidFill>{}</a:solidFill></a:ln>)", line_width(*shape.stroke, sx),
                           color_xml(shape.stroke->color));
    else
        out += "<a:ln><a:noFill/></a:ln>";
    out += "</p:spPr></p:sp>";
    return out;
}

// rel_id is written as given and must be the id of the image's relationship in the slide's
// relationship part.
std::optional<std::string> picture_xml(const SceneImage& image, double sx, double sy, std::uint32_t id,
                                       std::string_view rel_id) {
    auto g = geometry(image.box, sx, sy);
    if (!g) return std::nullopt;
    // The picture is stretched over the whole box, so its proportions on the slide are those of
    // the box.
    return fmt::format(
               R"(<p:pic><p:nvPicPr><p:cNvPr id="{0}" name="Image {0}"/><p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="{1}"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>)",
               id, rel_id) +
           xfrm(*g, "a:xfrm") + std::string(kRect) + "</p:spPr></p:pic>";
}

std::optional<std::string> text_xml(const SceneText& text, double sx, double sy, std::uint32_t id) {
    auto g = geometry(text.box, sx, sy);
    if (!g) return std::nullopt;
    std::string paragraphs;
    for (const auto& p : text.paragraphs) {
        std::string runs = runs_xml(p.runs);
        // A paragraph without any text is left out entirely and takes up no line in the box.
        if (runs.empty()) continue;
        paragraphs += paragraph_xml(p) + runs + "</a:p>";
    }
    if (paragraphs.empty()) return std::nullopt;
    std::string_view anchor = text.valign == "middle" || text.valign == "center" ? "ctr"
                              : text.valign == "bottom"                          ? "b"
                                                                                 : "t";
    std::string out = fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="{0}" name="Text {0}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr>)", id);
    out += xfrm(*g, "a:xfrm");
    out += kRect;
    out += "<a:noFill/><a:ln><a:noFill/></a:ln></p:spPr><p:txBody>";
    // Zero insets put the text at the edge of the measured box, and a:noAutofit keeps the font
    // sizes as written.
    out += fmt::format(
        R"(<a:bodyPr wrap="square" lIns="0" tIns="0" rIns="0" bIns="0" anchor="{}"><a:noAutofit/></a:bodyPr><a:lstStyle/>)",
        anchor);
    out += paragraphs + "</p:txBody></p:sp>";
    return out;
}

std::optional<std::string> table_xml(const SceneTable& table, double sx, double sy, std::uint32_t id) {
    auto g = geometry(table.box, sx, sy);
    if (!g || table.rows.empty() || table.col_widths.empty()) return std::nullopt;
    std::string out = fmt::format(
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{0}" name="Table {0}"/><p:cNvGraphicFramePr><a:graphicFrameLocks noGrp="1"/></p:cNvGraphicFramePr><p:nvPr/></p:nvGraphicFramePr>)",
        id);
    // The frame takes its position in the p: namespace; the a:xfrm used by the other items isn't
    // valid here.
    out += xfrm(*g, "p:xfrm");
    out += fmt::format(R"(<a:graphic><a:graphicData uri="{}"><a:tbl><a:tblPr firstRow="1"/><a:tblGrid>)", ns::kTable);
    // Columns are scaled one by one and not fitted to the frame's width. The floor also catches
    // zero, negative and NaN widths.
    for (double w : table.col_widths)
        out += fmt::format(R"(<a:gridCol w="{}"/>)", std::max<std::int64_t>(round_i(sx * w), 10000));
    out += "</a:tblGrid>";
    for (const auto& row : table.rows) {
        out += fmt::format(R"(<a:tr h="{}">)", std::max<std::int64_t>(round_i(sy * row.height), 120000));
        for (const auto& cell : row.cells) {
            out += "<a:tc";
            if (cell.col_span > 1) out += fmt::format(R"( gridSpan="{}")", cell.col_span);
            if (cell.row_span > 1) out += fmt::format(R"( rowSpan="{}")", cell.row_span);
            out += fmt::format(
                R"(><a:txBody><a:bodyPr wrap="square" anchor="ctr"/><a:lstStyle/><a:p><a:pPr algn="{}"><a:buNone/></a:pPr>)",
                drawing_align(cell.align));
            // A cell without text still gets its paragraph, unlike in text_xml, because a:txBody
            // requires at least one.
            out += runs_xml(cell.runs);
            out += R"(</a:p></a:txBody><a:tcPr marL="76200" marR="76200" marT="45720" marB="45720" anchor="ctr">)";
            // One border setting serves the four sides. Without a drawn border each side is
            // switched off explicitly, so that a table style can't add lines.
            if (stroke_drawn(cell.border)) {
                const auto w = line_width(*cell.border, sx);
                const auto c = color_xml(cell.border->color);
                for (std::string_view e : {"a:lnL", "a:lnR", "a:lnT", "a:lnB"})
                    out += fmt::format(R"(<{0} w="{1}"><a:solidFill>{2}</a:solidFill></{0}>)", e, w, c);
            } else {
                out +=
                    "<a:lnL><a:noFill/></a:lnL><a:lnR><a:noFill/></a:lnR><a:lnT><a:noFill/></a:lnT><a:lnB><a:noFill/></"
                    "a:lnB>";
            }
            // The schema wants the fill after the border lines inside a:tcPr.
            out += fill_xml(cell.fill) + "</a:tcPr></a:tc>";
        }
        out += "</a:tr>";
    }
    out += "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
    return out;
}

// The items go in as they are, in stacking order with later ones on top. The root group takes id
// 1, so the items need other ids. A background without a usable colour becomes white.
std::string slide_part_xml(std::string_view background, std::string_view items) {
    return fmt::format(
        R"({}<p:sld xmlns:a="{}" xmlns:r="{}" xmlns:p="{}"><p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val="{}"/></a:solidFill><a:effectLst/></p:bgPr></p:bg><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>{}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>)",
        ns::kXmlDecl, ns::kA, ns::kR, ns::kP, Brand::color(background).value_or("FFFFFF"), items);
}

}  // namespace doc_export
