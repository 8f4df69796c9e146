/*
 * Builds small Word packages from XML fragments and checks what becomes of them without outside
 * tools. The export tests go from package to finished PDF and look for page objects, page sizes
 * and pictures in its bytes, and compare warnings word for word. The reader tests stop one step
 * earlier and inspect the parsed document, where styles are resolved and lengths are in points.
 * The last test draws a page with Cairo directly and checks when picture data may be spliced into
 * the file. The tests share no state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <cairo-pdf.h>
#include "doc_export/pdf.hpp"

#include "pdf/pictures.hpp"
#include "pdf/reader.hpp"
#include "pdf/styles.hpp"
#include "pdf_fixture.hpp"
#include "test_support/png.hpp"

using namespace pdf_fixture;
namespace pl = doc_export::pdf_layout;

namespace {

// Takes a package through unzipping and reading but not layout. If reading fails, the test is
// marked as failed and an empty document comes back, on which para_at throws instead of reading
// past the end.
pl::Document read(const Package& p) {
    auto entries = doc_export::unzip(build(p));
    EXPECT_TRUE(entries.has_value());
    pl::Parts parts;
    for (auto& e : *entries) parts.emplace(e.name, std::make_shared<const std::string>(e.bytes));
    auto doc = pl::read_document(parts);
    EXPECT_TRUE(doc.has_value()) << doc.error();
    return doc ? std::move(*doc) : pl::Document{};
}

// Throws if there is no such block or if it is a table, which gtest reports as a failure of the
// test.
const pl::Paragraph& para_at(const pl::Document& d, size_t i) { return std::get<pl::Paragraph>(d.body.at(i).v); }

int page_count(const std::string& pdf) {
    int n = 0;
    // The blank at the end keeps the /Type /Pages node of the page tree out of the count.
    for (size_t at = 0; (at = pdf.find("/Type /Page ", at)) != std::string::npos; ++at) ++n;
    return n;
}

std::string media_box(const std::string& pdf) {
    std::smatch m;
    // Finds the first box in the file and returns its width and height as text, "612 792" for
    // Letter, or an empty string if there is none.
    static const std::regex re(R"(/MediaBox \[ 0 0 ([0-9.]+) ([0-9.]+) \])");
    return std::regex_search(pdf, m, re) ? m[1].str() + " " + m[2].str() : "";
}

}  // namespace

TEST(PdfExport, RefusesWhatIsNotAWordPackage) {
    auto r = doc_export::pdf("plain text, not a package");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("not an Office file: ")) << r.error();

    // A well-formed zip without the main part passes the first check and has to be refused by the
    // next one, with its own message.
    auto no_doc = doc_export::rezip({{"[Content_Types].xml", "<Types/>"}});
    ASSERT_TRUE(no_doc.has_value());
    r = doc_export::pdf(*no_doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the document has no main part (word/document.xml)");
}

TEST(PdfExport, PageSizeComesFromTheSection) {
    // Sizes are given in twentieths of a point: 11906 x 16838 becomes 595.3 x 841.9. The landscape
    // section already states the longer side as its width, so 15840 x 12240 must come out as 792 x
    // 612 and not be turned again. It has no margins of its own either, and still has to lay out.
    struct Case {
        const char* sect;
        const char* box;
    } cases[] = {
        {kLetter, "612 792"},
        {R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708"/></w:sectPr>)",
         "595.3 841.9"},
        {R"(<w:sectPr><w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/></w:sectPr>)", "792 612"},
    };
    for (const auto& c : cases) {
        Package p;
        p.body = para("Hello");
        p.sect = c.sect;
        auto r = doc_export::pdf(build(p));
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(media_box(r->bytes), c.box) << c.sect;
        EXPECT_EQ(page_count(r->bytes), 1);
        EXPECT_TRUE(r->warnings.empty());
    }
}

TEST(PdfExport, FlowsOntoNewPagesAndHonoursPageBreaks) {
    Package p;
    for (int i = 0; i < 60; ++i)
        p.body += para(
            "Paragraph " + std::to_string(i) +
            " with enough words to wrap once or twice on a page of this width, so that the flow needs several pages.");
    auto r = doc_export::pdf(build(p));
    ASSERT_TRUE(r.has_value()) << r.error();
    const int flowing = page_count(r->bytes);
    // Where the lines wrap depends on the fonts, so this is a lower bound and not an exact count.
    EXPECT_GE(flowing, 3);

    Package q;
    // "One" and "Two" share page 1, the break inside the run puts "Three" on page 2, and
    // pageBreakBefore puts "Four" on page 3.
    q.body = para("One") + R"(<w:p><w:r><w:t>Two</w:t></w:r><w:r><w:br w:type="page"/><w:t>Three</w:t></w:r></w:p>)" +
             R"(<w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:r><w:t>Four</w:t></w:r></w:p>)";
    r = doc_export::pdf(build(q));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(page_count(r->bytes), 3);
}

TEST(PdfExport, LongDocumentsPaginateLineByLine) {
    // Enough distinct paragraphs that shaping is spread over worker threads, and (4000) over
    // several batches, each shaped while the one before is laid out; lines of exactly 20 pt put
    // 32 on a Letter page with one-inch margins.
    for (int count : {40, 400, 4000}) {
        Package p;
        for (int i = 0; i < count; ++i)
            p.body +=
                R"(<w:p><w:pPr><w:spacing w:before="0" w:after="0" w:line="400" w:lineRule="exact"/></w:pPr><w:r><w:t>Line )" +
                std::to_string(i) + "</w:t></w:r></w:p>";
        auto r = doc_export::pdf(build(p));
        ASSERT_TRUE(r.has_value()) << r.error();
        // Division rounded up: 40 lines need 2 pages, 400 need 13 and 4000 need 125. A line lost
        // or doubled between batches would show at 4000, which fills its last page exactly.
        EXPECT_EQ(page_count(r->bytes), (count + 31) / 32) << count;
    }
}

TEST(PdfExport, KeepChainsTallerThanAPageAndLongTablesFlowOn) {
    // Every line keeps with the next: the chain can't fit a page, so pages fill line by line.
    Package chain;
    for (int i = 0; i < 400; ++i)
        chain.body +=
            R"(<w:p><w:pPr><w:keepNext/><w:spacing w:before="0" w:after="0" w:line="400" w:lineRule="exact"/></w:pPr><w:r><w:t>Line )" +
            std::to_string(i) + "</w:t></w:r></w:p>";
    auto r = doc_export::pdf(build(chain));
    ASSERT_TRUE(r.has_value()) << r.error();
    // 400 lines at 32 a page make 12.5 pages, so 13: the same count as without keepNext.
    EXPECT_EQ(page_count(r->bytes), 13);

    // A table of 300 exact 20 pt rows, laid out a batch of rows at a time: 32 rows a page.
    Package table;
    table.body = R"(<w:tbl><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid>)";
    for (int i = 0; i < 300; ++i)
        table.body += R"(<w:tr><w:trPr><w:trHeight w:val="400" w:hRule="exact"/></w:trPr><w:tc><w:p><w:r><w:t>Row )" +
                      std::to_string(i) + "</w:t></w:r></w:p></w:tc></w:tr>";
    table.body += "</w:tbl>" + para("After");
    r = doc_export::pdf(build(table));
    ASSERT_TRUE(r.has_value()) << r.error();
    // Nine full pages take 288 rows; the last 12 and the paragraph after the table share the
    // tenth.
    EXPECT_EQ(page_count(r->bytes), 10);
}

TEST(PdfExport, ExportsRunSideBySide) {
    // Callers export on a pool of threads: each call keeps its own Pango and Cairo state.
    Package p;
    for (int i = 0; i < 300; ++i)
        p.body += para("Paragraph " + std::to_string(i) + " of a document exported twice at once.");
    p.body += table(40, 3);
    const std::string docx = build(p);
    // The export made with no other running sets the page count that the parallel ones must reach.
    const auto alone = doc_export::pdf(docx);
    ASSERT_TRUE(alone.has_value()) << alone.error();
    std::vector<int> pages(4, 0);
    {
        // The inner block matters: leaving it destroys the jthreads, which joins them, so all
        // results are written before they are read below.
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < pages.size(); ++i)
            threads.emplace_back([&, i] {
                auto r = doc_export::pdf(docx);
                // A failed export gives -1, which no page count can equal.
                pages[i] = r ? page_count(r->bytes) : -1;
            });
    }
    for (int n : pages) EXPECT_EQ(n, page_count(alone->bytes));
}

TEST(PdfExport, PicturesDecodedAheadAreDrawnAndWarnedAboutInDocumentOrder) {
    // The length is spelled out because the literal contains zero bytes, at the first of which a
    // plain conversion to a string would stop.
    const std::string huge =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x1f\x40\0\0\x1f\x40\x08\x06\0\0\0\0\0\0\0", 33);
    Package p;
    p.media = {{"red.png", test_support::solid_png(30, 20, 1, 0, 0)},
               {"huge.png", huge},
               {"blue.png", test_support::solid_png(20, 30, 0, 0, 1)},
               {"bad.png", "this is not an image"}};
    // The order on the page differs from the order in the package: bad.png comes first here but
    // last in the media list. Its warning must therefore come before the one for huge.png, and its
    // second use must not add another.
    for (int i : {3, 0, 1, 2, 0, 3}) p.body += "<w:p>" + image_run(i, 635000, 635000) + "</w:p>";
    auto r = doc_export::pdf(build(p));
    ASSERT_TRUE(r.has_value()) << r.error();
    const std::vector<std::string> expected = {
        "The image bad.png is in a format the PDF layout cannot draw, so it was left out.",
        "The image huge.png is too large to draw, so it was left out."};
    EXPECT_EQ(r->warnings, expected);
    // The two pictures that decode, each once.
    size_t images = 0;
    // red.png is used twice but stored as one object, so it and blue.png make two.
    for (auto at = r->bytes.find("/Subtype /Image"); at != std::string::npos;
         at = r->bytes.find("/Subtype /Image", at + 1))
        ++images;
    EXPECT_EQ(images, 2u);
}

TEST(PdfExport, WhatCannotBeDrawnIsAWarning) {
    std::string nested = para("deep");
    // Each round wraps the result of the one before in another table, which leaves the paragraph
    // 70 tables deep.
    for (int i = 0; i < 70; ++i) nested = "<w:tbl><w:tr><w:tc>" + nested + "</w:tc></w:tr></w:tbl>";
    // A PNG header claiming 8000 x 8000 pixels, nothing behind it.
    const std::string huge =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x1f\x40\0\0\x1f\x40\x08\x06\0\0\0\0\0\0\0", 33);
    struct Case {
        std::string body;
        std::string warning;
    } cases[] = {
        {"<w:p>" + image_run(0, 635000, 635000) + "</w:p>",
         "The image bad.png is in a format the PDF layout cannot draw, so it was left out."},
        {"<w:p>" + image_run(1, 635000, 635000) + "</w:p>",
         "The image huge.png is too large to draw, so it was left out."},
        {nested, "Content nested too deeply to lay out was left out of the PDF."},
        {R"(<w:p><w:pPr><w:sectPr><w:cols w:num="2"/></w:sectPr></w:pPr></w:p>)",
         "The document has several sections; the PDF lays out every page with the last section's page settings."},
        {R"(<w:p><w:r><w:object/></w:r></w:p>)",
         "An embedded object or legacy drawing could not be drawn and was left out of the PDF."},
        {R"(<w:p><m:oMath xmlns:m="m"/></w:p>)", "An equation could not be drawn and was left out of the PDF."},
        {R"(<w:p><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)",
         "Footnotes and endnotes are not laid out in the PDF."},
    };
    for (const auto& c : cases) {
        Package p;
        p.media.push_back({"bad.png", "this is not an image"});
        p.media.push_back({"huge.png", huge});
        p.body = para("Before") + c.body + para("After");
        auto r = doc_export::pdf(build(p));
        ASSERT_TRUE(r.has_value()) << r.error();
        // Exactly one warning is allowed. Both unusable pictures are in every package, so this
        // also shows that a picture no paragraph uses causes no warning.
        EXPECT_EQ(r->warnings, std::vector<std::string>{c.warning}) << c.body;
        // What is left out must not stop the export or push the text after it onto a second page.
        EXPECT_EQ(page_count(r->bytes), 1);
    }
}

TEST(PdfLayoutReader, ResolvesStylesThemeFontsAndDirectFormatting) {
    Package p;
    p.body =
        para("Title", "Heading1") + para("Body") +
        R"(<w:p><w:r><w:rPr><w:rStyle w:val="Strong"/><w:i/><w:sz w:val="30"/><w:color w:val="FF0000"/></w:rPr><w:t>Styled</w:t></w:r></w:p>)" +
        para("code", "Code") + para("Unknown style falls back to Normal", "NoSuchStyle");
    const auto d = read(p);
    ASSERT_EQ(d.body.size(), 5u);
    // One row for each paragraph checked, found by its index. Sizes are in points while the
    // document gives half-points, so the 30 written on the styled run is 15 here. That run also
    // shows two sources combining: bold comes from the character style and italic from the run
    // itself.
    struct Case {
        size_t at;
        const char* font;
        double size;
        bool bold, italic;
        uint32_t color;
        double before, after;
        bool keep_next;
    } cases[] = {
        {0, "Calibri", 14, true, false, 0x365F91, 24, 0, true},  // major theme font, own spacing
        {1, "Cambria", 11, false, false, 0, 0, 10, false},       // document defaults
        {2, "Cambria", 15, true, true, 0xFF0000, 0, 10, false},  // character style + direct
        {3, "Courier New", 10, false, false, 0, 0, 10, false},  {4, "Cambria", 11, false, false, 0, 0, 10, false},
    };
    for (const auto& c : cases) {
        const auto& para = para_at(d, c.at);
        ASSERT_FALSE(para.inlines.empty());
        const auto& s = para.inlines[0].style;
        EXPECT_EQ(s.font, c.font) << c.at;
        EXPECT_DOUBLE_EQ(s.size, c.size) << c.at;
        EXPECT_EQ(s.bold, c.bold) << c.at;
        EXPECT_EQ(s.italic, c.italic) << c.at;
        // A colour that isn't set counts as 0 here, so this check doesn't tell it from black.
        EXPECT_EQ(s.color.value_or(0), c.color) << c.at;
        EXPECT_DOUBLE_EQ(para.style.before, c.before) << c.at;
        EXPECT_DOUBLE_EQ(para.style.after, c.after) << c.at;
        EXPECT_EQ(para.style.keep_next, c.keep_next) << c.at;
        EXPECT_DOUBLE_EQ(para.style.line, 1.15) << c.at;
    }
    EXPECT_DOUBLE_EQ(d.section.page_width, 612);
    EXPECT_DOUBLE_EQ(d.section.left, 90);
    EXPECT_DOUBLE_EQ(d.section.footer, 36);
}

TEST(PdfLayoutReader, InvalidUtf8InTextIsReplacedNotDropped) {
    Package p;
    // C3 opens a two-byte sequence, but a blank follows it. Just the stray byte is replaced; the
    // blank and the text after it stay.
    p.body = para("caf\xC3 after");
    const auto d = read(p);
    EXPECT_EQ(para_at(d, 0).inlines.at(0).text, "caf\uFFFD after");
}

TEST(PdfLayoutReader, HiddenTextIsNotLaidOut) {
    Package p;
    p.body =
        R"(<w:p><w:r><w:t xml:space="preserve">shown </w:t></w:r><w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t></w:r><w:r><w:t>too</w:t></w:r></w:p>)";
    const auto d = read(p);
    std::string text;
    // The pieces are joined before comparing, so the test doesn't depend on how many inlines the
    // visible runs become.
    for (const auto& in : para_at(d, 0).inlines) text += in.text;
    EXPECT_EQ(text, "shown too");
}

TEST(PdfLayoutReader, NumbersListsPerLevel) {
    auto item = [](int num, int level) {
        return R"(<w:p><w:pPr><w:numPr><w:ilvl w:val=")" + std::to_string(level) + R"("/><w:numId w:val=")" +
               std::to_string(num) + R"("/></w:numPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)";
    };
    Package p;
    // Follows the counters: a deeper level shows its parent's number (1.a), 1.b)), and returning
    // to level 0 gives 2. and starts the level below again at 2.a). List 3 counts separately and
    // opens with 7. List 9 gives an empty label, and its paragraph is still read.
    p.body = para("a", "ListBullet") + item(2, 0) + item(2, 1) + item(2, 1) + item(2, 2) + item(2, 0) + item(2, 1) +
             item(3, 0) + item(9, 0);
    const auto d = read(p);
    const char* labels[] = {"\u2022", "1.", "1.a)", "1.b)", "I", "2.", "2.a)", "7.", ""};
    ASSERT_EQ(d.body.size(), std::size(labels));
    for (size_t i = 0; i < std::size(labels); ++i) EXPECT_EQ(para_at(d, i).label, labels[i]) << i;
    // The level's hanging indent applies; the Symbol bullet is drawn in the paragraph's font.
    EXPECT_DOUBLE_EQ(para_at(d, 0).style.left, 18);
    // The negative first-line indent cancels the left indent, 18 - 18 = 0, so the label starts at
    // the margin and the text hangs at 18 pt.
    EXPECT_DOUBLE_EQ(para_at(d, 0).style.first_line, -18);
    EXPECT_EQ(para_at(d, 0).label_style.font, "Cambria");
    EXPECT_DOUBLE_EQ(para_at(d, 2).style.left, 36);
}

TEST(PdfLayoutReader, ReadsTablesWithStyleConditionsHeaderRowsAndSpans) {
    Package p;
    p.body =
        table(2, 3) +
        R"(<w:tbl><w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="2000"/></w:tblGrid><w:tr><w:tc><w:tcPr><w:gridSpan w:val="2"/><w:shd w:val="clear" w:fill="EEEEEE"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>)";
    const auto d = read(p);
    const auto& t = std::get<pl::Table>(d.body.at(0).v);
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_TRUE(t.rows[0].header);
    EXPECT_FALSE(t.rows[1].header);
    // The header row gets its fill and bold type from the table style's condition for it. The
    // checks on row 1 make sure that the condition doesn't spill onto the body rows.
    EXPECT_EQ(t.rows[0].cells[0].fill.value_or(0), 0x4F81BDu);
    EXPECT_FALSE(t.rows[1].cells[0].fill.has_value());
    const auto& head = std::get<pl::Paragraph>(t.rows[0].cells[0].blocks.at(0).v);
    const auto& body = std::get<pl::Paragraph>(t.rows[1].cells[0].blocks.at(0).v);
    EXPECT_TRUE(head.inlines.at(0).style.bold);
    EXPECT_FALSE(body.inlines.at(0).style.bold);
    EXPECT_DOUBLE_EQ(t.inside_h.width, 0.5);
    // 5.4 pt is 108 twentieths of a point.
    EXPECT_DOUBLE_EQ(t.margin_left, 5.4);
    EXPECT_DOUBLE_EQ(t.width_pct, 100);
    const auto& spanned = std::get<pl::Table>(d.body.at(1).v);
    EXPECT_EQ(spanned.rows[0].cells[0].span, 2);
    EXPECT_EQ(spanned.rows[0].cells[0].fill.value_or(0), 0xEEEEEEu);
}

TEST(PdfLayoutReader, ThemeColoursWinOverTheValuesWrittenBesideThem) {
    // In the first case the theme's 112233 must win over the 4F81BD beside it. In the second,
    // text2 has to be found under the scheme's name dk2. The third names a colour the scheme
    // lacks, so the written value stays.
    struct Case {
        const char* color;
        uint32_t expected;
    } cases[] = {
        {R"(<w:color w:val="4F81BD" w:themeColor="accent1"/>)", 0x112233},
        {R"(<w:color w:val="000000" w:themeColor="text2"/>)", 0x1F497D},
        {R"(<w:color w:val="4F81BD" w:themeColor="accent2"/>)", 0x4F81BD},  // not in the scheme: the value
        {R"(<w:color w:val="ABCDEF"/>)", 0xABCDEF},
    };
    Package p;
    p.theme =
        R"(<?xml version="1.0"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:themeElements><a:clrScheme name="x"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:dk2><a:srgbClr val="1F497D"/></a:dk2><a:accent1><a:srgbClr val="112233"/></a:accent1></a:clrScheme></a:themeElements></a:theme>)";
    for (const auto& c : cases)
        p.body += std::string("<w:p><w:r><w:rPr>") + c.color + "</w:rPr><w:t>x</w:t></w:r></w:p>";
    p.body +=
        R"(<w:tbl><w:tr><w:tc><w:tcPr><w:shd w:val="clear" w:fill="4F81BD" w:themeFill="accent1"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>)";
    const auto d = read(p);
    // Paragraph i belongs to case i, and the table added after the loop is the block right behind
    // the last of them.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(para_at(d, i).inlines.at(0).style.color.value_or(0), cases[i].expected) << cases[i].color;
    EXPECT_EQ(std::get<pl::Table>(d.body.at(std::size(cases)).v).rows[0].cells[0].fill.value_or(0), 0x112233u);

    // Word's tint and shade work on luminance: accent 1 4F81BD shaded BF is 365F91, tinted 99 is 95B3D7.
    pl::ThemeColors theme{{{"accent1", 0x4F81BD}}};
    // Compares channel by channel and allows a difference of 2, since going through luminance and
    // back rounds: 0x36 and 0x38 count as equal, 0x36 and 0x39 do not.
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2)
                return false;
        return true;
    };
    EXPECT_PRED2(near, theme.resolve("accent1", "", "BF").value_or(0), 0x365F91u);
    EXPECT_PRED2(near, theme.resolve("accent1", "99", "").value_or(0), 0x95B3D7u);
}

// A PDF whose stand-in is not laid out as Cairo writes it is left as it is, so that the document
// is drawn again with its pictures decoded.
TEST(PdfPictures, SpliceRefusesAFileNotLaidOutAsExpected) {
    pl::Splicer splicer;
    auto picture = std::make_shared<pl::FlatePicture>();
    // This is not real compressed data, which is enough here: the bytes are expected to go into
    // the file as they are.
    picture->data = "deflated rows";
    picture->width = 4;
    picture->height = 3;
    picture->colors = 3;
    std::string pdf;
    {
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 3);
        splicer.attach(image, picture);
        cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(test_support::append_to_string, &pdf, 100, 100);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_surface(cr, image, 10, 10);
        cairo_paint(cr);
        // The context holds a reference to the surface, so it goes first. Destroying the surface
        // then finishes the document, and `pdf` is complete only after that.
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        cairo_surface_destroy(image);
    }
    // Works on a copy, because the cases below each start from the file as Cairo wrote it.
    std::string spliced = pdf;
    ASSERT_TRUE(splicer.splice(spliced));
    EXPECT_NE(spliced.find("/Filter /FlateDecode\n   /DecodeParms << /Predictor 15 /Colors 3 /BitsPerComponent 8 "
                           "/Columns 4 >>\n>>\nstream\ndeflated rows\nendstream\nendobj\n"),
              std::string::npos);
    // Each of the same length, so that the rest of the file stays where it was; `from` is looked
    // for after `after`.
    const struct {
        std::string after, from, to;
    } damage[] = {
        {"", "/Filter /DCTDecode", "/Filter /DCTDecodX"},
        {"/DCTDecode", "\nendstream", "\nENDSTREAM"},
        {"", "startxref", "startXref"},
        {"", "\nxref\n0 ", "\nxref\n1 "},
        {"", " 00000 n \n", " 00000 n\r\n"},
    };
    for (const auto& [after, from, to] : damage) {
        std::string damaged = pdf;
        // An empty `after` is found at position 0, so the search then covers the whole file.
        const auto at = damaged.find(from, damaged.find(after));
        ASSERT_NE(at, std::string::npos) << from;
        damaged.replace(at, from.size(), to);
        const std::string before = damaged;
        EXPECT_FALSE(splicer.splice(damaged)) << to;
        // A refusal must leave the file untouched, byte for byte, even when the fault is found
        // late, in the cross-reference table at the end.
        EXPECT_EQ(damaged, before) << to;
    }
}
