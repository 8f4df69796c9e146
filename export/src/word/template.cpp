// The built-in Word template, assembled from the parts below on first use.
#include <stb_image_write.h>

#include <string>
#include <vector>

#include "doc_export/word.hpp"
#include "packed_word_parts.hpp"  // made by pack_word_parts at build time
#include "word/template.hpp"

namespace doc_export {

namespace detail {

namespace {

// Ends in a line break, so the root element of each part starts on the second line.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Writes the inside of one theme font group. Only the Latin and Japanese faces vary between the
// heading and body groups; the faces for the other scripts are the same in both.
std::string theme_fonts(const char* latin, const char* jpan) {
    return std::string("<a:latin typeface=\"") + latin +
           "\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/><a:font script=\"Jpan\" typeface=\"" + jpan +
           "\"/><a:font script=\"Hang\" typeface=\"Malgun Gothic\"/><a:font script=\"Hans\" typeface=\"SimSun\"/>"
           "<a:font script=\"Hant\" typeface=\"PMingLiU\"/><a:font script=\"Arab\" typeface=\"Times New Roman\"/>"
           "<a:font script=\"Hebr\" typeface=\"Times New Roman\"/><a:font script=\"Thai\" typeface=\"Angsana New\"/>";
}

// phClr is a placeholder that takes the colour of whatever uses the theme's style. mods holds
// child elements that adjust that colour, such as a tint or shade; an empty string leaves it
// unchanged.
std::string solid_fill(const char* mods) {
    return std::string("<a:solidFill><a:schemeClr val=\"phClr\">") + mods + "</a:schemeClr></a:solidFill>";
}

// The width is in EMU, 12700 to the point, so 9525 is 0.75 pt, 25400 is 2 pt and 38100 is 3 pt.
// The line is drawn slightly darker than the placeholder colour.
std::string line_style(int w) {
    return "<a:ln w=\"" + std::to_string(w) + "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">" +
           solid_fill("<a:shade val=\"95000\"/><a:satMod val=\"105000\"/>") + "<a:prstDash val=\"solid\"/></a:ln>";
}

}  // namespace

// A theme needs a colour scheme, a font scheme and a format scheme in that order, and they are
// appended in that order here. Accent 1 is 4F81BD, the same colour thumbnail_jpeg paints by hand
// for its band, so change both together.
std::string word_theme_xml() {
    std::string x = kDecl;
    x += "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office "
         "Theme\"><a:themeElements>"
         "<a:clrScheme name=\"Office\">"
         "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
         "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
         "<a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2><a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2>"
         "<a:accent1><a:srgbClr val=\"4F81BD\"/></a:accent1><a:accent2><a:srgbClr val=\"C0504D\"/></a:accent2>"
         "<a:accent3><a:srgbClr val=\"9BBB59\"/></a:accent3><a:accent4><a:srgbClr val=\"8064A2\"/></a:accent4>"
         "<a:accent5><a:srgbClr val=\"4BACC6\"/></a:accent5><a:accent6><a:srgbClr val=\"F79646\"/></a:accent6>"
         "<a:hlink><a:srgbClr val=\"0000FF\"/></a:hlink><a:folHlink><a:srgbClr val=\"800080\"/></a:folHlink>"
         "</a:clrScheme><a:fontScheme name=\"Office\"><a:majorFont>";
    // The major font is meant for headings and the minor one for body text: Calibri above, Cambria
    // below.
    x += theme_fonts("Calibri", "MS Gothic");
    x += "</a:majorFont><a:minorFont>";
    x += theme_fonts("Cambria", "MS Mincho");
    x += "</a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst>";
    // The format scheme requires at least three entries in each of its lists, from subtle to
    // intense. That is why there are three fills, three lines, three effects and three background
    // fills even where they hardly differ.
    x += solid_fill("");
    x += solid_fill("<a:tint val=\"50000\"/><a:satMod val=\"300000\"/>");
    x += solid_fill("<a:shade val=\"80000\"/><a:satMod val=\"200000\"/>");
    x += "</a:fillStyleLst><a:lnStyleLst>" + line_style(9525) + line_style(25400) + line_style(38100) +
         "</a:lnStyleLst><a:effectStyleLst>";
    // The effects are empty but still have to be present to make up the three.
    for (int i = 0; i < 3; ++i) x += "<a:effectStyle><a:effectLst/></a:effectStyle>";
    x += "</a:effectStyleLst><a:bgFillStyleLst>";
    x += solid_fill("");
    x += solid_fill("<a:tint val=\"40000\"/><a:satMod val=\"350000\"/>");
    x += solid_fill("<a:shade val=\"30000\"/><a:satMod val=\"200000\"/>");
    x += "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
    return x;
}

// Writes nine single-level definitions, numbered 0 to 8, and one instance of each, numbered 1 to
// 9. ensure_numbering reads these ids back as text when a document starts from this template, so
// lists made later get instance ids from 10 and definition ids from 9.
std::string word_numbering_xml() {
    std::string x = kDecl;
    x += std::string("<w:numbering xmlns:w=\"") + kW + "\">";
    struct L {
        bool bullet;
        int left;
        const char* style;
    };
    // The position in this table sets the ids: the first entry is definition 0 and instance 1, and
    // ListNumber at index 4 is definition 4 and instance 5. Inserting or reordering entries shifts
    // the ids after them. A null style means no paragraph style is tied to that definition.
    const L lists[9] = {{true, 360, "ListBullet"},    {true, 720, "ListBullet2"}, {true, 1080, "ListBullet3"},
                        {true, 1440, nullptr},        {false, 360, "ListNumber"}, {false, 720, "ListNumber2"},
                        {false, 1080, "ListNumber3"}, {false, 1440, nullptr},     {false, 1800, nullptr}};
    for (int i = 0; i < 9; ++i) {
        const auto& l = lists[i];
        // Eight hexadecimal digits and the terminating null.
        char nsid[9];
        // The step keeps the nine values distinct and the same on every run: index 0 gives
        // 1F3A0000 and index 2 gives 1F3A2222.
        std::snprintf(nsid, sizeof nsid, "%08X", 0x1F3A0000u + static_cast<unsigned>(i) * 0x1111u);
        x += "<w:abstractNum w:abstractNumId=\"" + std::to_string(i) + "\"><w:nsid w:val=\"" + nsid +
             "\"/><w:multiLevelType w:val=\"singleLevel\"/><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>";
        x += l.bullet ? "<w:numFmt w:val=\"bullet\"/>" : "<w:numFmt w:val=\"decimal\"/>";
        // Links the level to a paragraph style, so the definition names the style that uses it.
        if (l.style) x += std::string("<w:pStyle w:val=\"") + l.style + "\"/>";
        // The bullet is the Symbol font's dot, which sits in the private-use area.
        x += l.bullet ? "<w:lvlText w:val=\"\xEF\x82\xB7\"/>" : "<w:lvlText w:val=\"%1.\"/>";
        const std::string pos = std::to_string(l.left);
        // The tab stop and the left indent share one position, so the text after the marker lines
        // up with the wrapped lines below. The hanging 360 sets the marker that far to the left:
        // with 720, the marker stands at 360.
        x += "<w:lvlJc w:val=\"left\"/><w:pPr><w:tabs><w:tab w:val=\"num\" w:pos=\"" + pos +
             "\"/></w:tabs><w:ind w:left=\"" + pos + "\" w:hanging=\"360\"/></w:pPr>";
        // The bullet's character code means a dot only in the Symbol font, so bullet levels must
        // name that font; numbers take the paragraph's own.
        if (l.bullet) x += "<w:rPr><w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\" w:hint=\"default\"/></w:rPr>";
        x += "</w:lvl></w:abstractNum>";
    }
    // A second loop, because the numbering part must list all abstract definitions before the
    // first instance.
    for (int i = 0; i < 9; ++i)
        x += "<w:num w:numId=\"" + std::to_string(i + 1) + "\"><w:abstractNumId w:val=\"" + std::to_string(i) +
             "\"/></w:num>";
    return x + "</w:numbering>";
}

namespace {

std::string document_xml() {
    return std::string(kDecl) +
           "<w:document xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
           "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body><w:sectPr>"
           "<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1800\" w:bottom=\"1440\" "
           "w:left=\"1800\" "
           "w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/><w:cols w:space=\"720\"/><w:docGrid w:linePitch=\"360\"/>"
           "</w:sectPr></w:body></w:document>";
}

// The colour mapping ties the names a document uses, such as bg1 and accent1, to the slots of the
// theme's colour scheme. The default tab stop of 720 is half an inch.
std::string settings_xml() {
    return std::string(kDecl) + "<w:settings xmlns:w=\"" + kW +
           "\"><w:zoom w:val=\"bestFit\" w:percent=\"100\"/><w:defaultTabStop w:val=\"720\"/>"
           "<w:characterSpacingControl w:val=\"doNotCompress\"/><w:compat><w:compatSetting "
           "w:name=\"compatibilityMode\" "
           "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"14\"/></w:compat><w:themeFontLang "
           "w:val=\"en-US\"/>"
           "<w:clrSchemeMapping w:bg1=\"light1\" w:t1=\"dark1\" w:bg2=\"light2\" w:t2=\"dark2\" w:accent1=\"accent1\" "
           "w:accent2=\"accent2\" w:accent3=\"accent3\" w:accent4=\"accent4\" w:accent5=\"accent5\" "
           "w:accent6=\"accent6\" "
           "w:hyperlink=\"hyperlink\" w:followedHyperlink=\"followedHyperlink\"/><w:decimalSymbol w:val=\".\"/>"
           "<w:listSeparator w:val=\",\"/></w:settings>";
}

// The table lists each font with its character set, family and pitch, which help a reader choose a
// substitute when a font isn't installed.
std::string font_table_xml() {
    struct F {
        const char* name;
        const char* family;
        const char* pitch;
        const char* charset;
    };
    // A row gives name, family, pitch and character set, but the schema wants the character set
    // before the family and pitch, so the loop writes the fields in a different order from the
    // table.
    const F fonts[] = {{"Symbol", "roman", "variable", "02"},  {"Times New Roman", "roman", "variable", "00"},
                       {"Cambria", "roman", "variable", "00"}, {"Calibri", "swiss", "variable", "00"},
                       {"Courier", "modern", "fixed", "00"},   {"Arial", "swiss", "variable", "00"},
                       {"MS Mincho", "modern", "fixed", "80"}, {"MS Gothic", "modern", "fixed", "80"}};
    std::string x = std::string(kDecl) + "<w:fonts xmlns:w=\"" + kW + "\">";
    for (const auto& f : fonts)
        x += std::string("<w:font w:name=\"") + f.name + "\"><w:charset w:val=\"" + f.charset +
             "\"/><w:family w:val=\"" + f.family + "\"/><w:pitch w:val=\"" + f.pitch + "\"/></w:font>";
    return x + "</w:fonts>";
}

// The part has no settings, but the relationships and content types both name it, so it has to
// exist.
std::string web_settings_xml() { return std::string(kDecl) + "<w:webSettings xmlns:w=\"" + kW + "\"/>"; }

// No creation or change times are written, so the text is the same on each run. The title and the
// other descriptive fields are there but empty.
std::string core_xml() {
    return std::string(kDecl) +
           "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dc:title></dc:title><dc:subject></dc:subject><cp:keywords></cp:keywords><dc:description></dc:description>"
           "<cp:revision>1</cp:revision></cp:coreProperties>";
}

// The page and word counts are fixed values for an empty document; save doesn't work them out
// again for the finished one.
std::string app_xml() {
    return std::string(kDecl) +
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"><Template>Normal.dotm</"
           "Template>"
           "<TotalTime>0</TotalTime><Pages>1</Pages><Words>0</Words><Characters>0</Characters><DocSecurity>0</"
           "DocSecurity>"
           "<Lines>0</Lines><Paragraphs>0</Paragraphs><ScaleCrop>false</ScaleCrop><Company></Company>"
           "<LinksUpToDate>false</LinksUpToDate><CharactersWithSpaces>0</CharactersWithSpaces><SharedDoc>false</"
           "SharedDoc>"
           "<HyperlinksChanged>false</HyperlinksChanged></Properties>";
}

// A small preview of an empty page: white with a band in accent 1 where a heading would be.
std::string thumbnail_jpeg() {
    // 68 by 88 has the same proportions as the 8.5 by 11 inch page in document_xml, at 8 pixels to
    // the inch.
    const int w = 68, h = 88;
    // Three bytes per pixel, all set to 255, give a white page to paint on.
    std::vector<unsigned char> px(static_cast<std::size_t>(w * h * 3), 255);
    // The heading band covers rows 8 to 11 and columns 8 to 47.
    for (int y = 8; y < 12; ++y)
        for (int x = 8; x < 48; ++x) {
            // Rows follow one another without padding, so a pixel starts at (y * w + x) * 3: the
            // band's first pixel, at 8, 8, starts at byte 1656.
            auto* p = &px[static_cast<std::size_t>((y * w + x) * 3)];
            p[0] = 0x4F, p[1] = 0x81, p[2] = 0xBD;
        }
    // Sixteen grey lines one pixel high, on every fourth row from 16 to 76, stand in for text.
    for (int y = 16; y < 80; y += 4)
        for (int x = 8; x < 60; ++x) {
            auto* p = &px[static_cast<std::size_t>((y * w + x) * 3)];
            p[0] = p[1] = p[2] = 0xC8;
        }
    std::string out;
    // The encoder hands over its output in pieces, so the callback has to append rather than
    // assign. It can't capture anything, because the library takes a plain function pointer; the
    // string reaches it through the context argument instead.
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            static_cast<std::string*>(ctx)->append(static_cast<char*>(data), static_cast<std::size_t>(size));
        },
        &out, w, h, 3, px.data(), 80);
    return out;
}

// The main part is declared as a template here, and save changes that to the document type. Parts
// without an override, such as customXml/item1.xml, fall back on the default for their extension.
// There is a default for jpeg because of the thumbnail but none for png, so save adds one when a
// PNG picture is used. A part added to build_default_entries needs an override here unless its
// extension's default fits.
const char* kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "<Override PartName=\"/word/stylesWithEffects.xml\" ContentType=\"application/vnd.ms-word.stylesWithEffects+xml\"/>"
    "<Override PartName=\"/word/numbering.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
    "<Override PartName=\"/word/settings.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
    "<Override PartName=\"/word/webSettings.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.webSettings+xml\"/>"
    "<Override PartName=\"/word/fontTable.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml\"/>"
    "<Override PartName=\"/word/theme/theme1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
    "<Override PartName=\"/customXml/itemProps1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.customXmlProperties+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
    "</Types>";

// Targets are relative to the package root. from_entries picks the main part by the end of the
// Type, so neither the ids nor the order of these entries matter to it.
const char* kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail\" "
    "Target=\"docProps/thumbnail.jpeg\"/>"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "<Relationship Id=\"rId4\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
    "Target=\"docProps/app.xml\"/>"
    "</Relationships>";

// Targets are relative to the word folder, which is why the custom XML item is reached through
// "../". The ids rId1 to rId8 are taken here, and add_relationship moves past them for new parts.
const char* kDocumentRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml\" "
    "Target=\"../customXml/item1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
    "Target=\"numbering.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId4\" Type=\"http://schemas.microsoft.com/office/2007/relationships/stylesWithEffects\" "
    "Target=\"stylesWithEffects.xml\"/>"
    "<Relationship Id=\"rId5\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings\" "
    "Target=\"settings.xml\"/>"
    "<Relationship Id=\"rId6\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/webSettings\" "
    "Target=\"webSettings.xml\"/>"
    "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable\" "
    "Target=\"fontTable.xml\"/>"
    "<Relationship Id=\"rId8\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme\" "
    "Target=\"theme/theme1.xml\"/>"
    "</Relationships>";

// Ties the custom XML item to its properties part. Both lie in the customXml folder, so the target
// is a bare file name.
const char* kItemRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXmlProps\" "
    "Target=\"itemProps1.xml\"/>"
    "</Relationships>";

// Lists the parts by their full names in the package. A name here has to agree with kContentTypes,
// which writes it with a leading slash, and with the relationships, which write it relative to
// their owner; renaming a part means changing all of them. The constant strings carry no
// declaration and get it here, while the functions that build a part add their own.
Entries build_default_entries() {
    const std::string decl = kDecl;
    return {
        {"[Content_Types].xml", decl + kContentTypes},
        {"_rels/.rels", decl + kRootRels},
        {"word/document.xml", document_xml()},
        {"word/_rels/document.xml.rels", decl + kDocumentRels},
        {"word/theme/theme1.xml", word_theme_xml()},
        {"word/styles.xml", word_styles_xml(false)},
        {"word/stylesWithEffects.xml", word_styles_xml(true)},
        {"word/numbering.xml", word_numbering_xml()},
        {"word/settings.xml", settings_xml()},
        {"word/fontTable.xml", font_table_xml()},
        {"word/webSettings.xml", web_settings_xml()},
        {"docProps/core.xml", core_xml()},
        {"docProps/app.xml", app_xml()},
        {"docProps/thumbnail.jpeg", thumbnail_jpeg()},
        {"customXml/item1.xml",
         "<b:Sources xmlns:b=\"http://schemas.openxmlformats.org/officeDocument/2006/bibliography\" "
         "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/bibliography\" SelectedStyle=\"\\APA.XSL\" "
         "StyleName=\"APA\"/>"},
        {"customXml/itemProps1.xml",
         decl + "<ds:datastoreItem ds:itemID=\"{6A2C1F0E-3B7D-4E58-9C41-2F8D0B7A6E13}\" "
                "xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/2006/customXml\"><ds:schemaRefs>"
                "<ds:schemaRef ds:uri=\"http://schemas.openxmlformats.org/officeDocument/2006/bibliography\"/>"
                "</ds:schemaRefs></ds:datastoreItem>"},
        {"customXml/_rels/item1.xml.rels", decl + kItemRels},
    };
}

}  // namespace

// Built on the first call and kept until the program ends. Initialising a local static is
// thread-safe, so several first callers may arrive at once. default_ready_parts keeps views into
// these bytes, which is why a reference to one lasting object is returned instead of a fresh copy.
const Entries& default_template_entries() {
    static const Entries entries = build_default_entries();
    return entries;
}

// Pairs parts deflated at build time with their plain text, so that save can pass them to the zip
// step. Each covers only the head of a part, up to the closing styles tag. That is where save
// inserts added styles, so a document with extra styles still begins with the same bytes as the
// packed head.
std::span<const ReadyPart> default_ready_parts() {
    static const std::vector<ReadyPart> parts = [] {
        std::vector<ReadyPart> out;
        // A packed part whose name or head size finds no match among the template's entries is
        // left out, so the result may be shorter than the packed list, or empty.
        for (const auto& packed : packed_word_parts)
            for (const auto& e : default_template_entries())
                // The build step made both from the same text; the size guards a stale build.
                if (e.name == packed.name && ready_head(e.bytes).size() == packed.head_size)
                    out.push_back({packed.name,
                                   std::string_view(e.bytes).substr(0, packed.head_size),
                                   {reinterpret_cast<const char*>(packed.deflated), packed.deflated_size},
                                   packed.crc});
        return out;
    }();
    // The span refers to the static vector, so callers may keep it.
    return parts;
}

}  // namespace detail

// Zips the template once and hands out the same bytes afterwards. If zipping returns an error, the
// result is an empty buffer, which is then kept for later calls too.
const Bytes& default_template() {
    // Zipping fixed in-memory parts fails only when memory runs out.
    static const Bytes bytes = rezip(detail::default_template_entries()).value_or(Bytes{});
    return bytes;
}

}  // namespace doc_export
