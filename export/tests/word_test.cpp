/*
 * Exports markdown to Word packages and examines the parts inside. A package is unzipped into a
 * map from part name to bytes, which the tests search as text, parse with pugixml or compare byte
 * for byte with the template's own parts. The built-in template is pinned down first, and the
 * recolouring test relies on the same count of accent values. Most exports go through a helper
 * that marks the test failed when the exporter refuses; tests of refusals call the exporter
 * directly. The last test runs the exporters on a small stack with extremely deep nesting.
 */
#include "doc_export/word.hpp"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>
#include <pugixml.hpp>

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>

#include "common/small_stack.hpp"
#include "doc_export/deck.hpp"
#include "doc_export/pdf.hpp"
#include "doc_export/sheet.hpp"
#include "word/template.hpp"

using namespace doc_export;

// The PDF layout's fonts: fontconfig and Pango keep match results they never free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n"; }

namespace {

// Holds the signature and header but no pixels, since the layout needs the dimensions. Each number
// is written highest byte first: 400 becomes 00 00 01 90.
Bytes png_header(std::uint32_t w, std::uint32_t h) {
    // The length is explicit because the literal contains zero bytes, at which a plain C string
    // would end.
    Bytes b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (auto v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
    b += Bytes("\x08\x02\0\0\0\0\0\0\0", 9);
    return b;
}
// Stands for a picture that isn't a PNG, to be turned down as a logo. It also needs an explicit
// length, 22, for its zero bytes.
const Bytes kJpeg("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xD9", 22);

// Should two entries share a name, the later one wins. Reading an absent part with [] yields empty
// bytes, so tests that ask whether a part exists use contains or count. A package that can't be
// unzipped fails the test and gives an empty map.
std::map<std::string, Bytes> parts(const Bytes& package) {
    auto e = unzip(package);
    EXPECT_TRUE(e) << (e ? "" : e.error());
    std::map<std::string, Bytes> m;
    if (e)
        for (auto& x : *e) m[x.name] = x.bytes;
    return m;
}

// Needles such as "<w:style " end in a space so that longer element names, here w:styles, aren't
// counted too.
int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// Every six-digit value tied to accent 1, with its tint or shade, counted.
std::map<std::string, int> accent1_values(const std::string& styles) {
    // The key joins the colour with the tint or shade attribute, if there is one: plain "4F81BD",
    // or "7BA0CD" followed by its themeTint. Without the optional group the second part is empty.
    static const std::regex r("\"([0-9A-F]{6})\" w:themeColor=\"accent1\"( w:theme(Tint|Shade)=\"[0-9A-F]{2}\")?");
    std::map<std::string, int> m;
    for (auto it = std::sregex_iterator(styles.begin(), styles.end(), r); it != std::sregex_iterator(); ++it)
        ++m[(*it)[1].str() + (*it)[2].str()];
    return m;
}

// Keeps each match in document order, up to the next slash, so two style parts compare equal only
// if colours, tints and sequence agree.
std::vector<std::string> accent1_fills(const std::string& styles) {
    static const std::regex r("w:fill=\"[0-9A-F]{6}\" w:themeFill=\"accent1\"[^/]*");
    std::vector<std::string> v;
    for (auto it = std::sregex_iterator(styles.begin(), styles.end(), r); it != std::sregex_iterator(); ++it)
        v.push_back(it->str());
    return v;
}

// A refused export marks the test failed and yields an empty document, so the caller goes on with
// no bytes instead of reading a missing value.
Docx make(std::string_view md, const std::optional<Bytes>& tmpl, const Brand& b,
          const std::vector<Image>& images = {}) {
    auto r = docx(md, tmpl, b, images);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r.value_or(Docx{});
}

// A user's template: the default one saved as a brand template with a tell-tale theme.
Bytes brand_template(const std::string& extra_entry = "") {
    // Unzips the default template and zips it again, so it reaches the exporter as a caller's
    // template, not as the built-in one. The optional extra entry has the content "x"; its name
    // alone is what matters.
    auto e = *unzip(default_template());
    if (!extra_entry.empty()) e.push_back({extra_entry, "x"});
    return *rezip(e);
}

}  // namespace

TEST(Word, DefaultTemplateContents) {
    auto p = parts(default_template());
    for (const char* name :
         {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels",
          "word/theme/theme1.xml", "word/styles.xml", "word/stylesWithEffects.xml", "word/numbering.xml",
          "word/settings.xml", "word/fontTable.xml", "word/webSettings.xml", "docProps/core.xml", "docProps/app.xml",
          "docProps/thumbnail.jpeg", "customXml/item1.xml"}) {
        ASSERT_TRUE(p.contains(name)) << name;
        // The thumbnail is the one listed part that isn't XML, so for it only its presence is
        // checked.
        if (std::string(name).ends_with(".xml") || std::string(name).ends_with(".rels")) {
            pugi::xml_document d;
            EXPECT_TRUE(d.load_buffer(p[name].data(), p[name].size())) << name;
        }
    }
    const auto& styles = p["word/styles.xml"];
    EXPECT_EQ(count(styles, "<w:style "), 164);
    EXPECT_EQ(count(styles, "<w:lsdException "), 276);
    EXPECT_NE(styles.find("w:count=\"276\""), std::string::npos);
    // These counts add up to 126, the total the recolouring test expects to find again.
    const std::map<std::string, int> tied = {{"4F81BD", 98},
                                             {"7BA0CD w:themeTint=\"BF\"", 20},
                                             {"243F60 w:themeShade=\"7F\"", 4},
                                             {"365F91 w:themeShade=\"BF\"", 3},
                                             {"2C4C74 w:themeShade=\"99\"", 1}};
    // Comparing the whole map also catches a tint or shade that isn't listed.
    EXPECT_EQ(accent1_values(styles), tied);
    EXPECT_EQ(accent1_fills(styles).size(), 52u);
    EXPECT_EQ(accent1_values(p["word/stylesWithEffects.xml"]), tied);
    for (const char* id : {"Normal", "Heading1", "Heading6", "Heading9", "Title", "Quote", "IntenseQuote",
                           "ListBullet3", "ListNumber3", "TOCHeading", "Strong", "BookTitle", "NoList", "TableNormal",
                           "TableGrid", "LightShading", "ColorfulGrid-Accent6", "MediumList2-Accent1"})
        EXPECT_NE(styles.find(std::string("w:styleId=\"") + id + "\""), std::string::npos) << id;
    EXPECT_EQ(count(p["word/numbering.xml"], "<w:abstractNum "), 9);

    auto brand = brand_of(default_template());
    ASSERT_TRUE(brand);
    EXPECT_EQ(brand->accent1, "4F81BD");
    EXPECT_EQ(brand->accent2, "C0504D");
    EXPECT_EQ(brand->heading_font, "Calibri");
    EXPECT_EQ(brand->body_font, "Cambria");
    // Page sizes are in twentieths of a point, 1440 to the inch: 12240 by 15840 is 8.5 by 11
    // inches.
    EXPECT_NE(p["word/document.xml"].find("<w:pgSz w:w=\"12240\" w:h=\"15840\"/>"), std::string::npos);
    // The default is marked as a template, so an export has to change this type to that of a
    // document.
    EXPECT_NE(p["[Content_Types].xml"].find("wordprocessingml.template.main+xml"), std::string::npos);
}

TEST(Word, BrandRecoloursDefaultTemplate) {
    const auto tmpl = parts(default_template());
    Brand b;
    b.accent1 = "112233";
    // A lone heading uses a style the template already has, so no style is added that could
    // disturb the counts.
    auto out = parts(make("# Hi", std::nullopt, b).bytes);
    const auto& styles = out["word/styles.xml"];
    auto values = accent1_values(styles);
    int tied = 0;
    // Tinted and shaded entries take the brand colour as it is and keep their tint or shade
    // attribute, so every key starts with the same six digits.
    for (const auto& [k, n] : values) {
        EXPECT_TRUE(k.starts_with("112233")) << k;
        tied += n;
    }
    // The same number as in the template, 98 + 20 + 4 + 3 + 1: no tied value was lost or added.
    EXPECT_EQ(tied, 126);
    EXPECT_EQ(values["112233 w:themeTint=\"BF\""], 20);
    // Table fills tied to the accent keep the template's colour values; the recolouring covers
    // colours but not fills.
    EXPECT_EQ(accent1_fills(styles), accent1_fills(tmpl.at("word/styles.xml")));
    EXPECT_NE(out["word/theme/theme1.xml"].find("<a:accent1><a:srgbClr val=\"112233\"/>"), std::string::npos);
    // This second styles part isn't recoloured and must pass through unchanged.
    EXPECT_EQ(out["word/stylesWithEffects.xml"], tmpl.at("word/stylesWithEffects.xml"));

    // Fonts alone leave the styles part as it was.
    Brand fonts;
    // The ampersand shows that font names are escaped on their way into the theme's attribute.
    fonts.heading_font = "Head & Co";
    fonts.body_font = "Body";
    auto f = parts(make("# Hi\n\ntext", std::nullopt, fonts).bytes);
    EXPECT_EQ(f["word/styles.xml"], tmpl.at("word/styles.xml"));
    EXPECT_NE(f["word/theme/theme1.xml"].find("<a:majorFont><a:latin typeface=\"Head &amp; Co\"/>"), std::string::npos);
    EXPECT_NE(f["word/theme/theme1.xml"].find("<a:minorFont><a:latin typeface=\"Body\"/>"), std::string::npos);
}

TEST(Word, DefaultStylePartsComeDeflatedFromTheBuild) {
    // The ready parts hold, for each of the two style parts, the text up to its closing tag, that
    // text already deflated, and its checksum. The plain entries serve here as the reference.
    const auto& plain = detail::default_template_entries();
    const auto ready = detail::default_ready_parts();
    ASSERT_EQ(ready.size(), 2u);
    for (const auto& r : ready) {
        // The blocks inflate to the part's text before its closing tag.
        z_stream z{};
        // Negative window bits select raw deflate data without a zlib header, the form in which
        // zip entries store it.
        ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
        // The 64 spare bytes make surplus output visible in the comparison below; a buffer of the
        // exact size would hide it.
        std::string out(r.head.size() + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(r.deflated.data()));
        z.avail_in = static_cast<uInt>(r.deflated.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // Z_OK and not Z_STREAM_END is the point: the data has no final block, so more blocks can
        // follow it. A finished stream could not be extended with another style.
        EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK) << r.name;
        out.resize(z.total_out);
        inflateEnd(&z);
        const auto part = std::find_if(plain.begin(), plain.end(), [&](const Entry& e) { return e.name == r.name; });
        ASSERT_NE(part, plain.end());
        // The closing tag is missing from the blocks because added styles have to go in front of
        // it.
        EXPECT_EQ(out + "</w:styles>", part->bytes) << r.name;
        // The checksum covers the text without the closing tag, so it can be continued over
        // whatever is appended.
        EXPECT_EQ(r.crc, crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
    }

    // An export that adds a style reuses the blocks and appends the style; a recoloured part is
    // compressed whole.
    auto raw_styles = [](const Bytes& docx) {
        zip_error_t err;
        zip_error_init(&err);
        // The 0 leaves the buffer with the caller, so the package must outlive the open archive.
        zip_t* za = zip_open_from_source(zip_source_buffer_create(docx.data(), docx.size(), 0, &err), ZIP_RDONLY, &err);
        EXPECT_NE(za, nullptr);
        Bytes b;
        // This flag returns the bytes as stored, still deflated; inflated text couldn't show
        // whether the prebuilt blocks were reused.
        zip_file_t* f = za ? zip_fopen(za, "word/styles.xml", ZIP_FL_COMPRESSED) : nullptr;
        char buf[4096];
        // Stops at 0 for the end and at a negative count for an error, and doesn't start if the
        // entry couldn't be opened.
        for (zip_int64_t n; f && (n = zip_fread(f, buf, sizeof buf)) > 0;) b.append(buf, static_cast<std::size_t>(n));
        if (f) zip_fclose(f);
        // Discarding closes the archive without writing, after the entry read from it has been
        // closed.
        if (za) zip_discard(za);
        zip_error_fini(&err);
        return b;
    };
    const auto& blocks = ready[0].deflated;
    // Pins the order of the ready parts, since the blocks above were taken by index.
    ASSERT_EQ(ready[0].name, "word/styles.xml");
    // Inline code needs the HTMLCode style, which the default template lacks, so this export has
    // something to append.
    const auto code = make("Some `code` here", std::nullopt, {}).bytes;
    EXPECT_TRUE(raw_styles(code).starts_with(blocks));
    const auto styles = parts(code)["word/styles.xml"];
    EXPECT_TRUE(styles.starts_with(ready[0].head));
    const auto added = styles.find("w:styleId=\"HTMLCode\"");
    // The new style must lie behind the prebuilt text; anywhere earlier the blocks couldn't have
    // been kept as they were.
    EXPECT_TRUE(added != std::string::npos && added > ready[0].head.size());
    EXPECT_TRUE(styles.ends_with("</w:styles>"));
    Brand b;
    b.accent1 = "112233";
    // A new accent colour changes text inside the blocks, so they no longer fit.
    EXPECT_FALSE(raw_styles(make("# Hi", std::nullopt, b).bytes).starts_with(blocks));
}

TEST(Word, BrandTemplateIsUsedAsDesigned) {
    const Bytes tmpl = brand_template();
    const auto before = parts(tmpl);
    // Accent, font, logo and footer are set on purpose, to show that with a template handed in
    // none of them is applied.
    Brand b;
    b.accent1 = "112233";
    b.heading_font = "X";
    b.logo = png_header(400, 100);
    b.footer = "Footer";
    auto r = make("text", tmpl, b);
    // The brand's values are passed over silently, without a warning.
    EXPECT_TRUE(r.warnings.empty());
    auto out = parts(r.bytes);
    EXPECT_EQ(out["word/styles.xml"], before.at("word/styles.xml"));
    EXPECT_EQ(out["word/theme/theme1.xml"], before.at("word/theme/theme1.xml"));
    // Neither a header nor a footer part may turn up, although the brand has a logo and a footer
    // text.
    for (const auto& [name, bytes] : out) {
        EXPECT_FALSE(name.find("header") != std::string::npos || name.find("footer") != std::string::npos) << name;
    }
    // Saved from a .dotx, the result is a document.
    EXPECT_NE(out["[Content_Types].xml"].find("wordprocessingml.document.main+xml"), std::string::npos);
    EXPECT_EQ(out["[Content_Types].xml"].find("template.main"), std::string::npos);
}

TEST(Word, LogoAndFooter) {
    struct Case {
        std::uint32_t w, h;
        const char* extent;
    };
    // Sizes are in EMU, 360000 to the centimetre. A logo is 432000 high as long as its width stays
    // within 2160000: 400 by 100 gives 4 x 432000 = 1728000. At that height 600 by 100 would be
    // 2592000 wide, so the width is held at 2160000 and the height becomes a sixth of it, 360000.
    const Case cases[] = {{400, 100, "cx=\"1728000\" cy=\"432000\""}, {600, 100, "cx=\"2160000\" cy=\"360000\""}};
    for (const auto& c : cases) {
        Brand b;
        b.logo = png_header(c.w, c.h);
        b.footer = "Acme <Confidential>";
        auto r = make("text", std::nullopt, b);
        EXPECT_TRUE(r.warnings.empty());
        auto out = parts(r.bytes);
        EXPECT_NE(out["word/header1.xml"].find(c.extent), std::string::npos) << c.w << "x" << c.h;
        // The picture goes into the package byte for byte, without being re-encoded.
        EXPECT_EQ(out["word/media/logo.png"], *b.logo);
        EXPECT_NE(out["word/footer1.xml"].find(">Acme &lt;Confidential&gt;<"), std::string::npos);
        const auto& doc = out["word/document.xml"];
        EXPECT_NE(doc.find("<w:headerReference w:type=\"default\""), std::string::npos);
        EXPECT_NE(doc.find("<w:footerReference w:type=\"default\""), std::string::npos);
    }

    Brand jpeg;
    jpeg.logo = kJpeg;
    auto r = make("![gone](x.png)", std::nullopt, jpeg);
    // One warning is for the missing picture in the text and one for the logo, which comes last.
    ASSERT_EQ(r.warnings.size(), 2u);
    EXPECT_EQ(r.warnings.back(), "The logo isn't a PNG, so it was left out.");
    auto out = parts(r.bytes);
    // With the logo left out there must be no header part, and no reference to one, which would
    // point at nothing.
    EXPECT_FALSE(out.contains("word/header1.xml"));
    EXPECT_EQ(out["word/document.xml"].find("headerReference"), std::string::npos);
}

TEST(Word, RefusesBadTemplates) {
    // The entry's name is enough for the refusal; its content is just "x".
    auto macro = docx("x", brand_template("word/vbaProject.bin"), {}, {});
    ASSERT_FALSE(macro);
    EXPECT_EQ(macro.error(), "the template has macros; save it as .dotx or .potx without them");

    auto not_zip = docx("x", Bytes("plain text"), {}, {});
    ASSERT_FALSE(not_zip);
    // Only the start is fixed, because a detail of the failure follows it.
    EXPECT_TRUE(not_zip.error().starts_with("not an Office file: ")) << not_zip.error();

    // This is a proper zip with empty types and relationships, so the refusal comes from the
    // missing main document and not from unzipping.
    auto no_main =
        docx("x", *rezip({{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", "<Relationships/>"}}), {}, {});
    ASSERT_FALSE(no_main);
    EXPECT_TRUE(no_main.error().starts_with("the Word template can't be read: ")) << no_main.error();
}

TEST(Word, LaysOutMarkdown) {
    // Covers the block kinds in one text. The two spaces before "next" make a hard line break,
    // which stays within one paragraph, and the last table row is one cell short.
    const std::string md =
        "# One\n\n###### Six\n\nPlain **bold** *it* ~~gone~~ `code` [site](https://example.com/?a=1&b=2)  \nnext\n\n"
        "> quoted\n>\n> ```\n> q\n> ```\n\n```\nx < y\n\tz\n```\n\n---\n\n"
        "- a\n  1. b\n- [x] done\n\n3. three\n\n| H1 | H2 |\n|---|--:|\n| c | 2 |\n| d |\n\n"
        "![Wide](img/wide.png) ![Same](img/wide.png) ![web](w.webp) ![none](none.png)\n\n<div>x</div>\n";
    const std::vector<Image> images = {{"img/wide.png", png_header(2000, 100)}, {"w.webp", "RIFF\0\0\0\0WEBPVP8 "}};
    auto r = make(md, std::nullopt, {}, images);
    // Warnings come in document order. The picture that is used twice causes none.
    const std::vector<std::string> warnings = {
        "The image w.webp isn't a PNG, JPEG, GIF or BMP picture, so it was left out.",
        "The image none.png wasn't found, so it was left out.", "An HTML block was left out."};
    EXPECT_EQ(r.warnings, warnings);
    auto out = parts(r.bytes);
    const auto& doc = out["word/document.xml"];
    pugi::xml_document d;
    ASSERT_TRUE(d.load_buffer(doc.data(), doc.size())) << doc;

    std::vector<std::string> styles;
    // Only direct children of the body are taken, so paragraphs in table cells don't show up in
    // the list.
    for (auto p : d.select_nodes("//w:body/w:p"))
        styles.push_back(p.node().child("w:pPr").child("w:pStyle").attribute("w:val").as_string());
    // An empty name is a paragraph without a style of its own: the running text and the line of
    // pictures. The four list items share one style, whatever their level or kind.
    const std::vector<std::string> expected = {"Heading1",
                                               "Heading6",
                                               "",
                                               "Quote",
                                               "HTMLQuotedPreformatted",
                                               "HTMLPreformatted",
                                               "HTMLThematicBreak",
                                               "ListParagraph",
                                               "ListParagraph",
                                               "ListParagraph",
                                               "ListParagraph",
                                               ""};
    EXPECT_EQ(styles, expected);
    // A style the body refers to must also be defined in the styles part, whether the template had
    // it or the export added it.
    for (const char* id : {"HTMLCode", "HTMLPreformatted", "HTMLQuotedPreformatted", "HTMLThematicBreak", "Heading6"})
        EXPECT_NE(out["word/styles.xml"].find(std::string("w:styleId=\"") + id + "\""), std::string::npos) << id;
    // Inside a code block a line end becomes a break and a tab its own element, since a plain text
    // run would not keep them.
    EXPECT_NE(doc.find("<w:t>x &lt; y</w:t><w:br/><w:tab/><w:t>z</w:t>"), std::string::npos);
    EXPECT_NE(doc.find("<w:strike/>"), std::string::npos);
    // The bytes are the UTF-8 form of the crossed box that marks the finished task.
    EXPECT_NE(doc.find("\xE2\x98\x92 "), std::string::npos);

    // The ordered list restarts at its own start; the nested one at 1.
    EXPECT_NE(out["word/numbering.xml"].find("<w:startOverride w:val=\"3\"/>"), std::string::npos);
    // Levels count from 0, so the nested item "b" is the only one at level 1.
    EXPECT_EQ(d.select_nodes("//w:numPr/w:ilvl[@w:val='1']").size(), 1u);

    // A table with a repeated header row, short rows padded to the column count.
    EXPECT_EQ(d.select_nodes("//w:tbl").size(), 1u);
    EXPECT_EQ(d.select_nodes("//w:tr").size(), 3u);
    // Three rows of two columns; the row with just "d" gets an empty second cell.
    EXPECT_EQ(d.select_nodes("//w:tc").size(), 6u);
    EXPECT_EQ(d.select_nodes("//w:tblHeader").size(), 1u);
    // The second column is right-aligned in the header, in the full row and in the padded cell,
    // which makes three.
    EXPECT_EQ(d.select_nodes("//w:tc/w:p/w:pPr/w:jc[@w:val='right']").size(), 3u);

    // The picture, twice, from one media part, shrunk to the 6-inch text width.
    auto extents = d.select_nodes("//wp:extent");
    // The markdown names four pictures, but the WebP and the missing one are left out.
    ASSERT_EQ(extents.size(), 2u);
    // An inch is 914400 EMU, so 6 inches are 5486400. The picture is 2000 by 100, so its height is
    // a twentieth of that, 274320.
    EXPECT_EQ(extents[0].node().attribute("cx").as_llong(), 5486400);
    EXPECT_EQ(extents[0].node().attribute("cy").as_llong(), 274320);
    EXPECT_EQ(out.count("word/media/image1.png"), 1u);
    EXPECT_EQ(out.count("word/media/image2.png"), 0u);
    // The picture's name is the last piece of its path, and its description is the alternative
    // text.
    EXPECT_NE(doc.find("name=\"wide.png\" descr=\"Wide\""), std::string::npos);

    const auto& rels = out["word/_rels/document.xml.rels"];
    // The ampersand is escaped in the attribute, and the External mode says that the target isn't
    // a part of the package.
    EXPECT_NE(rels.find("Target=\"https://example.com/?a=1&amp;b=2\" TargetMode=\"External\""), std::string::npos);
}

TEST(Word, ImagesAreReadOnceEachAsTheLayoutMeetsThem) {
    // Both references occur twice, once within a paragraph and once across two, so a second read
    // of either would show in the counts.
    const std::string md = "![a](img/p.png) ![b](img/p.png)\n\n![c](gone.png)\n\n![d](gone.png)\n";
    std::map<std::string, int> reads;
    // Returning nothing stands for a picture that can't be found.
    auto read = [&](const std::string& ref) -> std::optional<Bytes> {
        ++reads[ref];
        if (ref == "img/p.png") return png_header(40, 20);
        return std::nullopt;
    };
    auto r = docx_reading_images(md, std::nullopt, {}, read);
    ASSERT_TRUE(r) << r.error();
    // The failed lookup is remembered as well: the missing picture is asked for once and, below,
    // reported once.
    EXPECT_EQ(reads, (std::map<std::string, int>{{"img/p.png", 1}, {"gone.png", 1}}));
    const std::vector<std::string> warnings = {"The image gone.png wasn't found, so it was left out."};
    EXPECT_EQ(r->warnings, warnings);
    // The same document as from the images handed over beforehand.
    auto given = make(md, std::nullopt, {}, {{"img/p.png", png_header(40, 20)}});
    EXPECT_EQ(given.warnings, warnings);
    // Comparing parts and not the raw packages leaves details of the zip container out of it.
    EXPECT_EQ(parts(r->bytes), parts(given.bytes));
    EXPECT_NE(parts(r->bytes)["word/document.xml"].find("name=\"p.png\""), std::string::npos);
}

TEST(Word, BareTemplateGetsWhatTheBodyNeeds) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    // The least a Word template can be: content types, the package relationship and a document. It
    // has no styles, no numbering and no relationships for the document, so the export has to
    // create them.
    const Entries bare = {
        {"[Content_Types].xml",
         decl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
                "Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
                "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml\"/></"
                "Types>"},
        {"_rels/.rels",
         decl + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                "Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                "Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml",
         decl + "<w:document "
                "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>old"
                "</w:t></w:r></w:p><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>"},
    };
    // The heading needs a style, the list needs numbering, and the code span needs a style for
    // characters.
    auto r = make("# H\n\n- a\n\n`c`\n", *rezip(bare), {});
    auto out = parts(r.bytes);
    ASSERT_TRUE(out.contains("word/styles.xml"));
    ASSERT_TRUE(out.contains("word/numbering.xml"));
    const auto& styles = out["word/styles.xml"];
    // Headings build on Normal, so a template without styles must be given that default as well.
    EXPECT_NE(styles.find("w:default=\"1\" w:styleId=\"Normal\""), std::string::npos) << styles;
    EXPECT_NE(styles.find("w:styleId=\"Heading1\"><w:name w:val=\"Heading 1\"/><w:basedOn w:val=\"Normal\"/>"),
              std::string::npos);
    EXPECT_NE(styles.find("w:styleId=\"HTMLCode\""), std::string::npos);
    // The document's relationships are in this list because the template had none, and the new
    // parts are reached through them.
    for (const char* part : {"word/styles.xml", "word/numbering.xml", "word/document.xml",
                             "word/_rels/document.xml.rels", "[Content_Types].xml"}) {
        pugi::xml_document d;
        EXPECT_TRUE(d.load_buffer(out[part].data(), out[part].size())) << part;
    }
    const auto& types = out["[Content_Types].xml"];
    // A new part also has to be declared in the content types, or Word can't tell what it is.
    EXPECT_NE(types.find("/word/styles.xml"), std::string::npos);
    EXPECT_NE(types.find("/word/numbering.xml"), std::string::npos);
    // The template's text is replaced, but its section settings survive, here the A4 page of 11906
    // by 16838.
    EXPECT_EQ(out["word/document.xml"].find(">old<"), std::string::npos);
    EXPECT_NE(out["word/document.xml"].find("<w:pgSz w:w=\"11906\""), std::string::npos);
}

TEST(Word, OddBytesStayValidXml) {
    // Mixes bytes that can't occur in UTF-8, control characters that XML 1.0 forbids, and U+FFFE,
    // which is valid UTF-8 but not an XML character. The table puts a control character and a
    // cut-off sequence into cells.
    auto r = make("bad \xff\xfe byte \x01 ctrl \xef\xbf\xbe\n\n| a\x02 |\n|---|\n| \xc3 |\n", std::nullopt, {});
    auto doc = parts(r.bytes)["word/document.xml"];
    pugi::xml_document d;
    ASSERT_TRUE(d.load_buffer(doc.data(), doc.size()));
    // An invalid byte is replaced with U+FFFD, so the reader sees that something stood there.
    EXPECT_NE(doc.find("bad \xEF\xBF\xBD"), std::string::npos);
    // The control character must be gone altogether, because XML 1.0 doesn't allow it even as a
    // character reference.
    EXPECT_EQ(doc.find('\x01'), std::string::npos);
}

namespace {

// Runs `fn` on a thread with a small stack, as the tool server's workers may have.
void on_small_stack(std::size_t bytes, const std::function<void()>& fn) {
    // The function passed in captures the caller's variables by reference, so this call must not
    // return before it has finished.
    ASSERT_TRUE(common::run_on_stack(bytes, fn));
}

}  // namespace

TEST(Word, DeepNestingIsFlattenedOnASmallStack) {
    std::string lists;
    // Each "- " opens a list inside the previous item, so a single line of 60000 characters nests
    // 30000 deep.
    for (int i = 0; i < 30000; ++i) lists += "- ";
    lists += "bottom\n";
    // Runs of asterisks on both sides nest emphasis within one paragraph, where the lists and
    // quotes nest blocks.
    const std::string emphasis = std::string(100000, '*') + "deep" + std::string(100000, '*') + "\n";
    std::string quotes(20000, '>');
    quotes += " quoted\n";
    for (const auto& md : {lists, emphasis, quotes}) {
        // With 512 KiB for 30000 levels, about 17 bytes are left for each, far less than a stack
        // frame, so any code that calls itself once per level would overflow.
        on_small_stack(512 * 1024, [&] {
            auto d = doc_export::docx(md, std::nullopt, doc_export::Brand{}, {});
            // A failed ASSERT leaves just this lambda, so the remaining texts are still tried.
            ASSERT_TRUE(d) << d.error();
            // The list is searched, not compared, since other warnings may stand beside this one.
            EXPECT_NE(std::find(d->warnings.begin(), d->warnings.end(),
                                "Content nested too deeply was laid out as plain text."),
                      d->warnings.end());
            // The PDF is laid out from the Word package just made, so this checks that the
            // flattened document can itself be read on the same small stack. Of the calls after
            // it, the two for slides need only return; their results are dropped.
            auto p = doc_export::pdf(d->bytes);
            ASSERT_TRUE(p) << p.error();
            // The other exporters read the same markdown: no table is no workbook, and a deck
            // is read from its headings and lines.
            EXPECT_FALSE(doc_export::xlsx(md, doc_export::Brand{}));
            (void)doc_export::markdown_slides(md);
            (void)doc_export::pptx(md, std::nullopt, doc_export::Brand{});
        });
    }
}
