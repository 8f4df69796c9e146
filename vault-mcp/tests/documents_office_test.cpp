/*
 * Checks how Word and PowerPoint packages are turned into Markdown. Packages come either from our
 * own exporters, for round trips, or from hand-written XML zipped into a temporary folder, for
 * markup the exporters may not write. Most tests go through convert(), which reports trouble as
 * warnings in its record; some call docx_markdown() directly to see its error, or to pass smaller
 * limits. Expected texts are compared whole where the layout is fixed, so a changed blank line or
 * indent fails too.
 */
#include <gtest/gtest.h>

#include "doc_export/deck.hpp"
#include "doc_export/word.hpp"
#include "documents/internal.hpp"
#include "documents_fixtures.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace vault_mcp::documents;

namespace {

std::filesystem::path save(const test_support::TempDir& dir, const std::string& name, const std::string& bytes) {
    auto p = dir.path() / name;
    test_support::write_file(p, bytes);
    return p;
}

// Zips the entries before saving, so a test can describe a package as a list of parts.
std::filesystem::path save_zip(const test_support::TempDir& dir, const std::string& name,
                               const doc_export::Entries& e) {
    auto bytes = doc_export::rezip(e);
    EXPECT_TRUE(bytes) << bytes.error();
    return save(dir, name, *bytes);
}

}  // namespace

// Exports Markdown to Word and reads it back. Two things differ on purpose in the expected text:
// the nested bullet comes back indented by four spaces instead of three, and the picture comes
// back as its alt text, [Image: Chart 3]. The escaped pipe in "9\|0" must stay escaped, or that
// row would gain a cell.
TEST(DocumentsOffice, OurWordExportReadsBackAsMarkdown) {
    const std::string md =
        "# Quarterly report\n\nIntro with **bold** and *italic* words.\n\n## Numbers\n\n1. First step\n2. Second "
        "step\n   - nested bullet\n3. Third step\n\n- apple\n- pear\n\n| Region | Revenue |\n|---|---|\n| North | "
        "1,200 |\n| South | 9\\|0 |\n\n![Chart 3](chart.png)\n\n### Totals\n\nDone.\n";
    auto docx = doc_export::docx(md, std::nullopt, {}, {{"chart.png", fixtures::png()}});
    ASSERT_TRUE(docx) << docx.error();
    test_support::TempDir dir;
    Converted c = convert(save(dir, "report.docx", docx->bytes));
    EXPECT_EQ(c.unit, "part");
    EXPECT_EQ(c.converter, kOfficeLabel);
    EXPECT_TRUE(c.warnings.empty());
    ASSERT_EQ(c.parts.size(), 1u);
    EXPECT_EQ(
        c.parts[0],
        "# Quarterly report\n\nIntro with **bold** and *italic* words.\n\n## Numbers\n\n1. First step\n2. Second "
        "step\n    - nested bullet\n3. Third step\n\n- apple\n- pear\n\n| Region | Revenue |\n|---|---|\n| North | "
        "1,200 |\n| South | 9\\|0 |\n\n[Image: Chart 3]\n\n### Totals\n\nDone.");
}

// Each `---` after the front matter starts a slide, so three parts are expected. Slide titles read
// back as top headings, which is why "## Revenue" becomes "# Revenue".
TEST(DocumentsOffice, OurDeckExportReadsBackSlideBySlide) {
    const std::string md =
        "---\nformat: deck\n---\n\n# Q3 review\n\nOpening words\n\n---\n\n## Revenue\n\n- North grew\n- South "
        "held\n\n---\n\n## Table\n\n| Region | Sales |\n|---|---|\n| North | 10 |\n";
    auto pptx = doc_export::pptx(md, std::nullopt, {});
    ASSERT_TRUE(pptx) << pptx.error();
    test_support::TempDir dir;
    Converted c = convert(save(dir, "deck.pptx", *pptx));
    EXPECT_EQ(c.unit, "slide");
    EXPECT_TRUE(c.warnings.empty());
    ASSERT_EQ(c.parts.size(), 3u);
    // The first slide is checked by its start and by the words it contains, which leaves its exact
    // layout open.
    EXPECT_TRUE(c.parts[0].starts_with("# Q3 review\n\n")) << c.parts[0];
    EXPECT_NE(c.parts[0].find("Opening words"), std::string::npos);
    EXPECT_EQ(c.parts[1], "# Revenue\n\n- North grew\n- South held");
    EXPECT_EQ(c.parts[2], "# Table\n\n| Region | Sales |\n|---|---|\n| North | 10 |");
}

TEST(DocumentsOffice, WordStylesNumberingLinksAndTables) {
    // "Mine" is a heading only through its parent: it is based on "H", whose name is "heading 2",
    // so its paragraph becomes "##". "Loop" is based on itself, so following parents has to end
    // there instead of running forever.
    const std::string styles =
        R"(<w:style w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
        R"(<w:style w:styleId="H"><w:name w:val="heading 2"/></w:style>)"
        R"(<w:style w:styleId="Mine"><w:name w:val="My heading"/><w:basedOn w:val="H"/></w:style>)"
        R"(<w:style w:styleId="Loop"><w:name w:val="Loop"/><w:basedOn w:val="Loop"/></w:style>)";
    // Both lists share one abstract definition. List 2 overrides the start, so its item is
    // numbered 1 instead of carrying on after list 1.
    const std::string numbering =
        R"(<w:abstractNum w:abstractNumId="5"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
        R"(<w:num w:numId="1"><w:abstractNumId w:val="5"/></w:num>)"
        R"(<w:num w:numId="2"><w:abstractNumId w:val="5"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride></w:num>)";
    // Makes one paragraph at the outermost level (ilvl 0) of the list with this number.
    auto item = [](const char* num, const char* text) {
        return std::string(R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val=")") + num +
               R"("/></w:numPr></w:pPr><w:r><w:t>)" + text + "</w:t></w:r></w:p>";
    };
    // Outline levels count from 0, so outlineLvl 2 gives "###". The plain paragraph between "two"
    // and "three" must not restart list 1, whose items stay 1, 2 and 3. The cell spanning two
    // columns is followed by an empty one to keep three columns, and a table inside a cell is
    // flattened into its text, "1 inner".
    const std::string body =
        R"(<w:p><w:pPr><w:pStyle w:val="Mine"/></w:pPr><w:r><w:t>Inherited heading</w:t></w:r></w:p>)"
        R"(<w:p><w:pPr><w:pStyle w:val="Loop"/><w:outlineLvl w:val="2"/></w:pPr><w:r><w:t>Outline level</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t xml:space="preserve">#hashtag and </w:t></w:r><w:hyperlink r:id="rIdL"><w:r><w:t>a link</w:t></w:r></w:hyperlink>)"
        R"(<w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t></w:r><w:r><w:br/><w:t>next line</w:t></w:r></w:p>)" +
        item("1", "one") + item("1", "two") + R"(<w:p><w:r><w:t>between</w:t></w:r></w:p>)" + item("1", "three") +
        item("2", "restarted") +
        R"(<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val="2"/></w:tcPr><w:p><w:r><w:t>wide</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr>)"
        R"(<w:tr><w:tc><w:p><w:r><w:t>1</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc><w:tc><w:p/></w:tc><w:tc><w:p><w:r><w:t>a|b</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
        R"(<w:sdt><w:sdtContent><w:p><w:r><w:drawing><wp:inline><wp:docPr id="1" name="Picture 1" descr="Site&#xA;map"/></wp:inline></w:drawing></w:r></w:p></w:sdtContent></w:sdt>)";
    test_support::TempDir dir;
    // Calls the reader below convert(), so the picture shows as ![Site map](image), not in the
    // [Image: ...] form that convert() gives.
    auto md = docx_markdown(save_zip(dir, "a.docx", fixtures::docx(body, styles, numbering)));
    ASSERT_TRUE(md) << md.error();
    EXPECT_TRUE(md->warnings.empty());
    // "#hashtag" is escaped so that it can't be taken for Markdown markup. The run marked w:vanish
    // is dropped, w:br becomes a line feed, and the line feed inside the picture's description
    // becomes a space.
    EXPECT_EQ(md->markdown,
              "## Inherited heading\n\n### Outline level\n\n\\#hashtag and [a link](https://example.com/q3)\nnext "
              "line\n\n1. one\n2. two\n\nbetween\n\n3. three\n1. restarted\n\n| wide |  | c |\n|---|---|---|\n| 1 "
              "inner |  | a\\|b |\n\n![Site map](image)");
}

// The unclosed element makes word/styles.xml invalid, while the document part is sound. The text
// must still come through, with one warning that headings may be missing.
TEST(DocumentsOffice, UnreadableStylesOnlyWarn) {
    test_support::TempDir dir;
    auto md = docx_markdown(
        save_zip(dir, "a.docx", fixtures::docx("<w:p><w:r><w:t>text</w:t></w:r></w:p>", "<w:style>unclosed", "")));
    ASSERT_TRUE(md) << md.error();
    EXPECT_EQ(md->markdown, "text");
    ASSERT_EQ(md->warnings.size(), 1u);
    EXPECT_TRUE(
        md->warnings[0].starts_with("the styles can't be read, so headings may be missing: word/styles.xml is "
                                    "not valid XML"))
        << md->warnings[0];
}

TEST(DocumentsOffice, PackagesThatUnpackTooFarOrNestTooDeepFailWithASentence) {
    test_support::TempDir dir;
    // In order: 1 MB for a single part, 2 MB for the whole package, and 128 levels of nesting.
    const OfficeLimits small{1u << 20, 2u << 20, 128};
    // Ten bytes over 1 MB of text, so this part breaks the limit for a single part by itself. It
    // is one repeated letter, so the zipped file is small and only unpacking shows its size.
    const std::string filler = "<w:p><w:r><w:t>" + std::string((1u << 20) + 10, 'x') + "</w:t></w:r></w:p>";
    auto big = docx_markdown(save_zip(dir, "big.docx", fixtures::docx(filler)), small);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "word/document.xml unpacks to more than 1 MB");

    // Each part under its own limit, all of them together over the total.
    const std::string half = "<w:style>" + std::string(900u << 10, ' ') + "</w:style>";
    // Body, styles and numbering hold about 900 KB each: under the 1024 KB for one part, but about
    // 2700 KB together against the total of 2048 KB.
    auto total =
        docx_markdown(save_zip(dir, "total.docx", fixtures::docx(std::string(900u << 10, ' '), half, half)), small);
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error(), "the package unpacks to more than 2 MB");

    std::string deep;
    // Two elements per turn make 400 levels, far over the limit of 128.
    for (int i = 0; i < 200; ++i) deep += "<w:sdt><w:sdtContent>";
    deep += "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
    for (int i = 0; i < 200; ++i) deep += "</w:sdtContent></w:sdt>";
    auto path = save_zip(dir, "deep.docx", fixtures::docx(deep));
    // Uses the default limits. convert() doesn't return the error but puts it into a single
    // warning, behind a sentence naming the kind of file.
    Converted c = convert(path);
    EXPECT_EQ(c.warnings, std::vector<std::string>{"can't be read (damaged or not a docx file): word/document.xml "
                                                   "nests its elements more than 128 levels deep"});
}

// Three slides: a sound one, one with broken XML and an empty one. The broken slide must cost
// neither the others nor its own place, so that part numbers still match slide numbers.
TEST(DocumentsOffice, ADamagedSlideOnlyLosesItself) {
    using T = std::pair<std::string, std::string>;
    const std::string p = R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
                          R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
                          R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    // Wraps shapes in a slide and declares the prefixes p, a and r that they use.
    auto slide = [&](const std::string& shapes) {
        return "<p:sld " + p + "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>";
    };
    // The title placeholder becomes "# Plan" and the plain box gives "note". The paragraph at lvl
    // 1 is numbered and indented by four spaces, as "1. first". The slide-number placeholder with
    // its "7" is left out, and the picture gives its description.
    const std::string title =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="T"/><p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>Plan</a:t></a:r></a:p></p:txBody></p:sp>)"
        R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Box"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:txBody><a:p><a:r><a:t>note</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr lvl="1"><a:buAutoNum type="arabicPeriod"/></a:pPr><a:r><a:t>first</a:t></a:r></a:p></p:txBody></p:sp>)"
        R"(<p:sp><p:nvSpPr><p:cNvPr id="4" name="N"/><p:cNvSpPr/><p:nvPr><p:ph type="sldNum"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>7</a:t></a:r></a:p></p:txBody></p:sp>)"
        R"(<p:pic><p:nvPicPr><p:cNvPr id="5" name="P" descr="Logo"/></p:nvPicPr></p:pic>)";
    // The slide list leads through the ids rId7 to rId9 to the slide parts. Two targets are
    // relative to the ppt folder, while the third begins with a slash and counts from the root of
    // the package; both forms must resolve.
    doc_export::Entries e{
        {"[Content_Types].xml", fixtures::kContentTypes},
        {"_rels/.rels",
         fixtures::rels({T{
             "rId1",
             R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="ppt/presentation.xml")"}})},
        {"ppt/presentation.xml",
         "<p:presentation " + p +
             R"(><p:sldIdLst><p:sldId id="256" r:id="rId7"/><p:sldId id="257" r:id="rId8"/><p:sldId id="258" r:id="rId9"/></p:sldIdLst></p:presentation>)"},
        {"ppt/_rels/presentation.xml.rels",
         fixtures::rels({T{"rId7", R"(Type="x/slide" Target="slides/slide1.xml")"},
                         T{"rId8", R"(Type="x/slide" Target="slides/slide2.xml")"},
                         T{"rId9", R"(Type="x/slide" Target="/ppt/slides/slide3.xml")"}})},
        {"ppt/slides/slide1.xml", slide(title)},
        {"ppt/slides/slide2.xml", "<p:sld><broken"},
        {"ppt/slides/slide3.xml", slide("")},
    };
    test_support::TempDir dir;
    auto bytes = doc_export::rezip(e);
    ASSERT_TRUE(bytes);
    test_support::write_file(dir.path() / "d.pptx", *bytes);
    Converted c = convert(dir.path() / "d.pptx");
    // The broken slide and the empty one both give an empty part, so only the warning tells them
    // apart.
    EXPECT_EQ(c.parts, (std::vector<std::string>{"# Plan\n\nnote\n\n    1. first\n\n[Image: Logo]", "", ""}));
    ASSERT_EQ(c.warnings.size(), 1u);
    EXPECT_TRUE(c.warnings[0].starts_with("slide 2 can't be read: ppt/slides/slide2.xml is not valid XML"))
        << c.warnings[0];
}
