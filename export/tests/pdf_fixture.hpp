/*
 * Builds small .docx files in memory for tests. A test makes body XML from the fragment helpers,
 * puts it in a Package whose other fields have usable defaults, and passes that to build, which
 * writes the parts, links them by relationship and zips them. The constants depend on each other:
 * styles name theme fonts and a list number, and the table helper names a style. Text goes into
 * the XML as it stands, so callers must escape it.
 */
#pragma once
// Small Word packages assembled by the tests: a body, optional styles, numbering, header,
// footer and media, with the relationships Word would write.
#include <string>
#include <vector>

#include "doc_export/office.hpp"

// Pango's font-loading thread and fontconfig keep match results they never free; they are
// not ours to fix. Included by one source file per test program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n"; }

namespace pdf_fixture {

// The prefixes used by the fragments. The xml helper puts them on the root of each part it wraps,
// so a fragment can use w:, r:, wp:, a: and pic: without declaring them. The pieces join into one
// literal, hence the trailing space on each but the last.
inline const char* kW = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
                        R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
                        R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
                        R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")";

// US Letter in twentieths of a point: 12240 by 15840 is 8.5 by 11 inches. Margins of 1800 at the
// sides and 1440 at top and bottom leave 8640 by 12960, or 432 by 648 points, for text.
inline const char* kLetter =
    R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>)";

// Font sizes are in half-points and spacing in twentieths of a point: body text is 11 points with
// 10 after it, and a line value of 276 means 276 / 240 = 1.15 lines. ListBullet refers to number
// 1, so numbering that replaces the default must still define it. The bold, filled first row of
// TableGrid applies to tables whose tblLook asks for it.
inline const char* kStyles =
    R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:hAnsiTheme="minorHAnsi"/><w:sz w:val="22"/></w:rPr></w:rPrDefault>
<w:pPrDefault><w:pPr><w:spacing w:after="200" w:line="276" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="Heading1"><w:basedOn w:val="Normal"/><w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="480" w:after="0"/></w:pPr><w:rPr><w:rFonts w:asciiTheme="majorHAnsi" w:hAnsiTheme="majorHAnsi"/><w:b/><w:color w:val="365F91"/><w:sz w:val="28"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Code"><w:basedOn w:val="Normal"/><w:rPr><w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/><w:sz w:val="20"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="ListBullet"><w:basedOn w:val="Normal"/><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>
<w:style w:type="character" w:styleId="Strong"><w:rPr><w:b/></w:rPr></w:style>
<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:tblPr><w:tblCellMar><w:left w:w="108" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>
<w:style w:type="table" w:styleId="TableGrid"><w:basedOn w:val="TableNormal"/><w:tblPr><w:tblBorders><w:top w:val="single" w:sz="4" w:color="000000"/><w:left w:val="single" w:sz="4" w:color="000000"/><w:bottom w:val="single" w:sz="4" w:color="000000"/><w:right w:val="single" w:sz="4" w:color="000000"/><w:insideH w:val="single" w:sz="4" w:color="000000"/><w:insideV w:val="single" w:sz="4" w:color="000000"/></w:tblBorders></w:tblPr>
<w:tblStylePr w:type="firstRow"><w:rPr><w:b/></w:rPr><w:tcPr><w:shd w:val="clear" w:color="auto" w:fill="4F81BD"/></w:tcPr></w:tblStylePr></w:style>)";

// Headings resolve to Calibri through the major font and body text to Cambria through the minor
// one. This is a complete part with its own namespace declaration, because build stores it without
// wrapping.
inline const char* kTheme =
    R"(<?xml version="1.0" encoding="UTF-8"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office Theme"><a:themeElements><a:fontScheme name="Office"><a:majorFont><a:latin typeface="Calibri"/></a:majorFont><a:minorFont><a:latin typeface="Cambria"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>)";

// The ~ in the raw string's delimiter is needed because the level text %1.%2) is followed by a
// quote, which would end a plain raw string. Number 1 is a bullet list. Numbers 2 and 3 share one
// definition, with labels such as 1. then 1.a) then I, but number 3 starts at 7. A hanging indent
// of 360 puts the top level's marker at 360 - 360 = 0.
inline const char* kNumbering =
    R"~(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="&#xF0B7;"/><w:pPr><w:ind w:left="360" w:hanging="360"/></w:pPr><w:rPr><w:rFonts w:ascii="Symbol" w:hAnsi="Symbol"/></w:rPr></w:lvl></w:abstractNum>
<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/><w:pPr><w:ind w:left="360" w:hanging="360"/></w:pPr></w:lvl>
<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="%1.%2)"/><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr></w:lvl>
<w:lvl w:ilvl="2"><w:start w:val="1"/><w:numFmt w:val="upperRoman"/><w:lvlText w:val="%3"/><w:pPr><w:ind w:left="1080" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum>
<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>
<w:num w:numId="3"><w:abstractNumId w:val="1"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="7"/></w:lvlOverride></w:num>)~";

// The contents of one test document. Setting just the body gives a plain Letter page with the
// default styles. The string fields are XML fragments, apart from theme, which is a whole part,
// and links, which holds targets. An empty header or footer field means that no such part is
// written.
struct Package {
    std::string body;            // children of w:body before the section
    std::string sect = kLetter;  // the body's section properties
    std::string styles = kStyles;
    std::string numbering = kNumbering;
    std::string theme = kTheme;
    std::string footer;                    // children of w:ftr; a footer part when not empty
    std::string header;                    // children of w:hdr
    std::string first_footer;              // the first page's own footer (a title page) when not empty
    std::string even_footer;               // even pages' own footer when not empty
    std::vector<doc_export::Entry> media;  // word/media/<name>, related as rIdImg<i>
    std::vector<std::string> links;        // external hyperlinks, related as rIdLink<i>
};

// The root name is repeated in the closing tag, so it must be a bare name such as w:hdr, without
// attributes.
inline std::string xml(const std::string& root, const std::string& inner) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<" + root + " " + kW + ">" +
           inner + "</" + root + ">";
}

// Turns a Package into the bytes of a .docx. Relationships and section references are collected
// first, since the document part needs the finished section and its rels part the finished list.
// An id or target used here must match the part name written further down.
inline std::string build(const Package& p) {
    using doc_export::Entry;
    std::string rels;
    // Type is just the last segment of the relationship URI. The target isn't escaped, so a link
    // with an ampersand must arrive as &amp;. External targets need TargetMode, or a reader would
    // look for them inside the package.
    auto rel = [&](const std::string& id, const std::string& type, const std::string& target, bool external = false) {
        rels += R"(<Relationship Id=")" + id +
                R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" + type +
                R"(" Target=")" + target + "\"" + (external ? R"( TargetMode="External")" : "") + "/>";
    };
    rel("rIdStyles", "styles", "styles.xml");
    rel("rIdTheme", "theme", "theme/theme1.xml");
    rel("rIdNum", "numbering", "numbering.xml");
    // A copy, because the references are inserted into it and the Package is const.
    std::string sect = p.sect;
    std::string refs;
    if (!p.header.empty()) {
        rel("rIdHdr", "header", "header1.xml");
        refs += R"(<w:headerReference w:type="default" r:id="rIdHdr"/>)";
    }
    if (!p.footer.empty()) {
        rel("rIdFtr", "footer", "footer1.xml");
        refs += R"(<w:footerReference w:type="default" r:id="rIdFtr"/>)";
    }
    if (!p.first_footer.empty()) {
        rel("rIdFtr1", "footer", "footer2.xml");
        refs += R"(<w:footerReference w:type="first" r:id="rIdFtr1"/>)";
    }
    if (!p.even_footer.empty()) {
        rel("rIdFtr2", "footer", "footer3.xml");
        // Even-page footers take effect just when the settings part turns on evenAndOddHeaders, so
        // this footer brings that part with it.
        rel("rIdSettings", "settings", "settings.xml");
        refs += R"(<w:footerReference w:type="even" r:id="rIdFtr2"/>)";
    }
    // The schema wants the references before the page size, so they go right after the opening
    // tag. In kLetter the first > is at index 9 and they are inserted at 10. A custom sect must
    // therefore start with its opening sectPr tag.
    if (!refs.empty()) sect.insert(sect.find('>') + 1, refs);
    // Without titlePg the first-page footer would be ignored. This needs a separate closing tag:
    // with a self-closed sectPr the search finds nothing and insert throws.
    if (!p.first_footer.empty()) sect.insert(sect.rfind("</w:sectPr>"), "<w:titlePg/>");
    // Marks where the image relationships start, so they can be copied for the header. Links are
    // added after the copy and so stay out of it.
    const size_t before_media = rels.size();
    for (size_t i = 0; i < p.media.size(); ++i) rel("rIdImg" + std::to_string(i), "image", "media/" + p.media[i].name);
    const std::string media_rels = rels.substr(before_media);
    for (size_t i = 0; i < p.links.size(); ++i) rel("rIdLink" + std::to_string(i), "hyperlink", p.links[i], true);

    doc_export::Entries e;
    // The main document is the one part given a specific type here; the other XML parts fall under
    // the default for their extension.
    e.push_back(
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"});
    e.push_back(
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"});
    // The body's section properties must be the last child of w:body, so sect follows the body
    // text.
    e.push_back({"word/document.xml", xml("w:document", "<w:body>" + p.body + sect + "</w:body>")});
    e.push_back(
        {"word/_rels/document.xml.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
             rels + "</Relationships>"});
    e.push_back({"word/styles.xml", xml("w:styles", p.styles)});
    e.push_back({"word/theme/theme1.xml", p.theme});
    e.push_back({"word/numbering.xml", xml("w:numbering", p.numbering)});
    if (!p.header.empty()) {
        e.push_back({"word/header1.xml", xml("w:hdr", p.header)});
        // A part resolves ids through its own rels file, so the header needs its own copy of the
        // image list for rIdImg0 to work there. The targets stay valid because both parts are in
        // word/.
        e.push_back(
            {"word/_rels/header1.xml.rels",
             R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                 media_rels + "</Relationships>"});
    }
    // The footers get no rels file, so image and link ids can't be used in them.
    if (!p.footer.empty()) e.push_back({"word/footer1.xml", xml("w:ftr", p.footer)});
    if (!p.first_footer.empty()) e.push_back({"word/footer2.xml", xml("w:ftr", p.first_footer)});
    if (!p.even_footer.empty()) {
        e.push_back({"word/footer3.xml", xml("w:ftr", p.even_footer)});
        e.push_back({"word/settings.xml", xml("w:settings", "<w:evenAndOddHeaders/>")});
    }
    for (const auto& m : p.media) e.push_back({"word/media/" + m.name, m.bytes});
    auto bytes = doc_export::rezip(e);
    // A failed zip gives an empty string with no message, so a test that finds its document
    // unreadable should check for that first.
    return bytes ? *bytes : std::string();
}

// One paragraph with one run. The style is a styleId such as Heading1, and without one the
// paragraph takes the default style. The xml:space attribute keeps spaces at the ends of the text,
// which Word would otherwise trim.
inline std::string para(const std::string& text, const std::string& style = "") {
    std::string out = "<w:p>";
    if (!style.empty()) out += R"(<w:pPr><w:pStyle w:val=")" + style + R"("/></w:pPr>)";
    return out + R"(<w:r><w:t xml:space="preserve">)" + text + "</w:t></w:r></w:p>";
}

// A table with one header row and `rows` body rows of `cols` cells ("r<row>c<col>").
inline std::string table(int rows, int cols, bool header_row = true) {
    // A width of 5000 in pct is counted in fiftieths of a percent, so the table fills the text
    // width. The firstRow flag switches on TableGrid's first-row formatting, whatever header_row
    // says.
    std::string out =
        R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="5000" w:type="pct"/><w:tblLook w:firstRow="1"/></w:tblPr><w:tblGrid>)";
    for (int c = 0; c < cols; ++c) out += R"(<w:gridCol w:w="1500"/>)";
    out += "</w:tblGrid>";
    // Runs to rows inclusive, as row 0 is the heading: table(2, 2) gives Head0 and Head1, then
    // r1c0 to r2c1. With header_row false the Head cells are still written, and just the mark that
    // repeats them on each page is left out.
    for (int r = 0; r <= rows; ++r) {
        out += "<w:tr>";
        if (r == 0 && header_row) out += "<w:trPr><w:tblHeader/></w:trPr>";
        for (int c = 0; c < cols; ++c)
            out += "<w:tc>" +
                   para(r == 0 ? "Head" + std::to_string(c) : "r" + std::to_string(r) + "c" + std::to_string(c)) +
                   "</w:tc>";
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}

// A run that shows media[rel_index], which must exist for the id to resolve. The size is in EMU,
// 12700 to the point, so a cx of 1828800 is 144 points or 2 inches. The result must be placed
// inside a w:p, unlike para and table, which return complete blocks.
inline std::string image_run(int rel_index, long cx, long cy) {
    return R"(<w:r><w:drawing><wp:inline><wp:extent cx=")" + std::to_string(cx) + R"(" cy=")" + std::to_string(cy) +
           R"("/><wp:docPr id="1" name="Picture"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:blipFill><a:blip r:embed="rIdImg)" +
           std::to_string(rel_index) +
           R"("/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
}

}  // namespace pdf_fixture
