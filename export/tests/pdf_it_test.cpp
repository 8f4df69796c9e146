// Reads the PDFs back with poppler's command-line tools, as an independent reader would.
#include <gtest/gtest.h>

#include <stb_image_write.h>
#include <zlib.h>

#include <cstring>
#include <sstream>

#include "common/process.hpp"
#include "doc_export/pdf.hpp"
#include "doc_export/word.hpp"
#include "pdf/layout.hpp"
#include "pdf/reader.hpp"
#include "pdf_fixture.hpp"
#include "test_support/files.hpp"
#include "test_support/png.hpp"
#include "test_support/temp_dir.hpp"

using namespace pdf_fixture;

namespace {

std::string png(int w, int h) { return test_support::solid_png(w, h, 0.2, 0.4, 0.8); }

// The tests share one file: lay_out writes out.pdf into the test's own folder, and tool, page_text
// and pages all read that path. So lay_out has to come first, and a second call in the same test
// replaces what the tools see from then on.
class PdfRead : public ::testing::Test {
protected:
    // Lays the package out and keeps the PDF in the test's folder.
    doc_export::Pdf lay_out(const std::string& docx) {
        auto r = doc_export::pdf(docx);
        EXPECT_TRUE(r.has_value()) << r.error();
        // The check above reports the failure but doesn't end the test, because a helper that
        // returns a value can't use ASSERT. The caller gets an empty Pdf, and out.pdf is not
        // rewritten.
        if (!r) return {};
        test_support::write_file(dir_.path() / "out.pdf", r->bytes);
        return *r;
    }

    // The file goes after the caller's options, which is why `args` is taken by value and
    // extended. pdftotext also needs "-" as its output name; without it the text would go to a
    // file beside the PDF and the returned string would be empty.
    std::string tool(const std::string& program, std::vector<std::string> args) {
        args.push_back((dir_.path() / "out.pdf").string());
        if (program == "pdftotext") args.push_back("-");
        common::Command cmd;
        cmd.program = "/usr/bin/" + program;
        cmd.args = args;
        cmd.inherit_env = true;
        auto out = common::run(cmd, std::chrono::seconds(30));
        EXPECT_TRUE(out && out->status.success()) << program;
        return out ? out->out : "";
    }

    // With `layout`, a table row stays on one line.
    std::string page_text(int page, bool layout = false) {
        // First and last page are the same number, counted from 1, so the text of one page comes
        // back and a check can't be met by a neighbouring page.
        std::vector<std::string> args{"-f", std::to_string(page), "-l", std::to_string(page)};
        if (layout) args.push_back("-layout");
        return tool("pdftotext", args);
    }

    int pages() {
        const std::string info = tool("pdfinfo", {});
        const auto at = info.find("Pages:");
        // "Pages:" is six characters long, and stoi skips the blanks that pad the value. A missing
        // entry gives 0, which fails the caller's check on the count instead of making stoi throw.
        return at == std::string::npos ? 0 : std::stoi(info.substr(at + 6));
    }

    test_support::TempDir dir_;
};

// In reading order: each needle after the one before.
void expect_in_order(const std::string& text, std::initializer_list<std::string> needles) {
    size_t at = 0;
    for (const auto& n : needles) {
        // The search resumes at the end of the last match, so a needle listed twice needs two
        // occurrences: the two bullets in the first test must both be there.
        const auto found = text.find(n, at);
        // ASSERT returns from this helper alone. The calling test is marked as failed but goes on
        // with its next statement.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << n << "\n" << text;
        at = found + n.size();
    }
}

}  // namespace

TEST_F(PdfRead, DocumentReadsBackInOrderWithFooterLinkImagesAndEmbeddedFonts) {
    Package p;
    p.media.push_back({"logo.png", png(200, 50)});
    p.media.push_back({"chart.png", png(400, 300)});
    p.links.push_back("https://example.org/report?q=1");
    // Extents are in EMU, 12700 to the point: 1728000 x 432000 is about 136 x 34 pt, the same 4:1
    // shape as the 200 x 50 logo.
    p.header = "<w:p>" + image_run(0, 1728000, 432000) + "</w:p>";
    // Both fields carry the stored result 1. A page that reads "Page 2 of 3" therefore shows that
    // the numbers were worked out during layout and not copied from the document.
    p.footer =
        para("Example Corp — confidential") +
        R"(<w:p><w:r><w:t xml:space="preserve">Page </w:t></w:r><w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple><w:r><w:t xml:space="preserve"> of </w:t></w:r><w:fldSimple w:instr=" NUMPAGES "><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>)";
    // The sentence with the link is split over three runs and mixes Latin, Japanese, Korean and
    // Chinese, so it reads back whole only if runs join without a gap and each script finds a
    // font. The chart is 2540000 x 1905000 EMU, or 200 x 150 pt.
    p.body =
        para("Quarterly report", "Heading1") +
        R"(<w:p><w:r><w:t xml:space="preserve">Intro with </w:t></w:r><w:hyperlink r:id="rIdLink0"><w:r><w:t>the source</w:t></w:r></w:hyperlink><w:r><w:t xml:space="preserve">, café, naïve, 日本語のテキスト, 한국어 and 中文.</w:t></w:r></w:p>)" +
        para("First point", "ListBullet") + para("Second point", "ListBullet") + "<w:p>" +
        image_run(1, 2540000, 1905000) + "</w:p>" + para("After the chart") + para("Figures", "Heading1") +
        table(60, 3) + para("Closing words.");
    const auto out = lay_out(build(p));
    EXPECT_TRUE(out.warnings.empty());
    const int n = pages();
    // The loop over the later pages needs pages to look at; with a single page it would check
    // nothing and still pass.
    ASSERT_GE(n, 3);

    const std::string first = page_text(1);
    expect_in_order(
        first, {"Quarterly report", "Intro with the source, café, naïve, 日本語のテキスト, 한국어 and 中文.", "\u2022",
                "First point", "\u2022", "Second point", "After the chart", "Figures", "Head0", "Head1", "Head2",
                "r1c0", "Example Corp — confidential", "Page 1 of " + std::to_string(n)});
    // Which rows fall on which page depends on the layout, so the needles "c0" and "c2" stand for
    // the first and last cell of whatever body row follows the repeated header.
    for (int i = 2; i <= n; ++i) {
        const std::string text = page_text(i);
        expect_in_order(text, {"Example Corp — confidential"});
        EXPECT_NE(text.find("Page " + std::to_string(i) + " of " + std::to_string(n)), std::string::npos) << i;
        // Every page that continues the table starts with its header row.
        if (text.find("r60c2") != std::string::npos || i < n) expect_in_order(text, {"Head0", "Head2", "c0", "c2"});
    }
    expect_in_order(page_text(n), {"r60c2", "Closing words."});

    // Carlito and Caladea have the same character widths as Calibri and Cambria, so lines break as
    // they would with the fonts the document names.
    const std::string fonts = tool("pdffonts", {});
    EXPECT_NE(fonts.find("Carlito-Bold"), std::string::npos) << fonts;  // Calibri headings
    EXPECT_NE(fonts.find("Caladea"), std::string::npos) << fonts;       // Cambria body
    std::istringstream lines(fonts);
    std::string line;
    int listed = 0;
    for (int i = 0; std::getline(lines, line); ++i) {
        // pdffonts prints a title line and a line of dashes before the first font, so the first
        // two lines are not fonts.
        if (i < 2 || line.empty()) continue;
        ++listed;
        EXPECT_NE(line.find(" yes yes "), std::string::npos) << "not embedded: " << line;
    }
    // Guards the loop above, which would pass on an empty listing. Headings and body text account
    // for two fonts; the other scripts and the bullets need at least one more.
    EXPECT_GE(listed, 3);

    EXPECT_NE(tool("pdfinfo", {"-url"}).find("https://example.org/report?q=1"), std::string::npos);
    // The listing gives each image's size in pixels, not its size on the page. Finding 200 x 50
    // and 400 x 300 shows that the pictures were stored at their own resolution. The blanks in the
    // needles are the padding of the width and height columns.
    const std::string images = tool("pdfimages", {"-list", "-f", "1", "-l", "1"});
    EXPECT_NE(images.find(" 200    50 "), std::string::npos) << images;  // header logo
    EXPECT_NE(images.find(" 400   300 "), std::string::npos) << images;  // the chart
}

// A page holds 32 of these lines. After 31 fillers the heading would be the 32nd line and the
// paragraph the 33rd, so the heading stays on page 1 unless keepNext pulls it over to page 2 with
// the paragraph.
TEST_F(PdfRead, HeadingsKeepWithTheNextParagraph) {
    // Lines of exactly 20 pt: 31 filler lines leave room for the heading but not for what follows it.
    const std::string exact = R"(<w:pPr><w:spacing w:before="0" w:after="0" w:line="400" w:lineRule="exact"/>)";
    // `exact` leaves its w:pPr element open so that `extra` can add a property to it; the closing
    // tag comes from here.
    auto line = [&](const std::string& text, const std::string& extra = "") {
        return "<w:p>" + exact + extra + R"(</w:pPr><w:r><w:t>)" + text + "</w:t></w:r></w:p>";
    };
    for (bool keep : {true, false}) {
        Package p;
        for (int i = 0; i < 31; ++i) p.body += line("filler " + std::to_string(i));
        p.body += line("The heading", keep ? "<w:keepNext/>" : "") + line("The paragraph");
        lay_out(build(p));
        // 31 fillers, the heading and the paragraph make 33 lines, so there are two pages whether
        // or not the heading moves.
        ASSERT_EQ(pages(), 2);
        const std::string first = page_text(1);
        // Compares two truth values: the heading must be missing from page 1 when it keeps with
        // the next paragraph, and present there when it doesn't. Running both cases shows that the
        // property makes the difference.
        EXPECT_EQ(first.find("The heading") == std::string::npos, keep) << first;
        EXPECT_NE(page_text(2).find("The paragraph"), std::string::npos);
    }
}

TEST_F(PdfRead, MarkdownReportLaidOutFromTheWordExport) {
    std::string md =
        "# Annual review\n\nOpening words with **bold**, *italic*, `code`, café and 日本語.\n\n"
        "![Revenue chart](chart.png)\n\nBetween the chart and the table.\n\n| Item | Amount |\n|---|---:|\n";
    // The amount is ten times the row number, so the last row reads "item 70" and "700". Seventy
    // rows are enough to carry the table past the first page.
    for (int i = 1; i <= 70; ++i) md += "| item " + std::to_string(i) + " | " + std::to_string(i * 10) + " |\n";
    md += "\nClosing paragraph after the table.\n";
    doc_export::Brand brand;
    brand.footer = "Example Corp footer";
    const std::vector<doc_export::Image> images{{"chart.png", png(300, 150)}};

    auto word = doc_export::docx(md, std::nullopt, brand, images);
    ASSERT_TRUE(word.has_value()) << word.error();
    lay_out(word->bytes);
    // No template was passed, so this is the page size of the default one: US Letter.
    EXPECT_NE(tool("pdfinfo", {}).find("612 x 792 pts"), std::string::npos);
    const int n = pages();
    ASSERT_GE(n, 2);
    // The layout mode keeps a row's cells on one line, which lets the item be followed by its
    // amount in reading order.
    expect_in_order(page_text(1, true),
                    {"Annual review", "Opening words with bold, italic, code, café and 日本語.",
                     "Between the chart and the table.", "Item", "Amount", "item 1", "10", "Example Corp footer"});
    EXPECT_NE(tool("pdfimages", {"-list", "-f", "1", "-l", "1"}).find(" 300   150 "), std::string::npos);
    // The capitalised needles match the repeated header row and the lower-case "item" a body row
    // below it, so no page may consist of a header alone.
    for (int i = 2; i <= n; ++i) expect_in_order(page_text(i, true), {"Item", "Amount", "item", "Example Corp footer"});
    expect_in_order(page_text(n, true), {"item 70", "700", "Closing paragraph after the table."});

    // A brand template with its own page size (A4) gives its size to the PDF.
    auto entries = doc_export::unzip(doc_export::default_template());
    ASSERT_TRUE(entries.has_value());
    for (auto& e : *entries)
        if (e.name == "word/document.xml") {
            const auto at = e.bytes.find("<w:pgSz ");
            // Stops the test if the template states no page size; replace would throw on a
            // position of npos.
            ASSERT_NE(at, std::string::npos);
            // The length runs from the start of the element through its closing "/>", two
            // characters, so the whole element is swapped. Sizes are in twentieths of a point:
            // 11906 / 20 = 595.3 and 16838 / 20 = 841.9, the numbers looked for below.
            e.bytes.replace(at, e.bytes.find("/>", at) + 2 - at, R"(<w:pgSz w:w="11906" w:h="16838"/>)");
        }
    auto a4 = doc_export::rezip(*entries);
    ASSERT_TRUE(a4.has_value());
    word = doc_export::docx(md, *a4, brand, images);
    ASSERT_TRUE(word.has_value()) << word.error();
    lay_out(word->bytes);
    EXPECT_NE(tool("pdfinfo", {}).find("595.3 x 841.9 pts"), std::string::npos) << tool("pdfinfo", {});
}

TEST_F(PdfRead, RowTallerThanAPageContinuesOnTheNextPages) {
    std::string cell;
    // One cell with 120 paragraphs is far taller than a page, so the row itself has to be split;
    // moving it whole to a new page would not be enough.
    for (int i = 0; i < 120; ++i) cell += para("Cell line " + std::to_string(i));
    Package p;
    p.body =
        para("Before the table") +
        R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:tc>)" +
        cell + "</w:tc><w:tc>" + para("Short neighbour") + "</w:tc></w:tr></w:tbl>" + para("After the table");
    const auto out = lay_out(build(p));
    EXPECT_TRUE(out.warnings.empty());
    const int n = pages();
    ASSERT_GE(n, 3);
    // The pages are joined into one string so that the order can be followed across page breaks,
    // where a line might be lost or drawn twice.
    std::string all;
    for (int i = 1; i <= n; ++i) all += page_text(i);
    std::vector<std::string> order{"Before the table", "Cell line 0"};
    for (int i = 1; i < 120; ++i) order.push_back("Cell line " + std::to_string(i) + "\n");
    order.push_back("After the table");
    size_t at = 0;
    // The same walk as expect_in_order, which takes an initializer list and so can't be given a
    // vector filled at run time.
    for (const auto& s : order) {
        const auto found = all.find(s, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << s;
        at = found + s.size();
    }
}

TEST_F(PdfRead, TabStopsAlignTextAsTheParagraphSetsThem) {
    // The Footer style's stops: centre at 234 pt and right at 468 pt from the margin (90 pt).
    Package p;
    p.body =
        R"(<w:p><w:pPr><w:tabs><w:tab w:val="center" w:pos="4680"/><w:tab w:val="right" w:pos="9360"/></w:tabs></w:pPr><w:r><w:t>Left</w:t></w:r><w:r><w:tab/><w:t>Middle</w:t></w:r><w:r><w:tab/><w:t>Edge</w:t></w:r></w:p>)";
    lay_out(build(p));
    // With -bbox pdftotext writes one word element per word, carrying its edges in points from the
    // left of the page.
    const std::string boxes = tool("pdftotext", {"-bbox"});
    auto word_box = [&](const std::string& word) {
        // Matching the text between the tags' brackets finds the whole word; the search then goes
        // backwards to the element that opens it, whose attributes hold the box.
        const auto at = boxes.find(">" + word + "<");
        EXPECT_NE(at, std::string::npos) << word;
        const auto open = boxes.rfind("<word", at);
        auto attr = [&](const char* name) {
            const auto k = boxes.find(name, open);
            // Skips the name and the two characters =" after it, so that stod starts at the first
            // digit and stops at the closing quote.
            return std::stod(boxes.substr(k + std::strlen(name) + 2));
        };
        return std::pair{attr("xMin"), attr("xMax")};
    };
    const auto [l0, l1] = word_box("Left");
    const auto [m0, m1] = word_box("Middle");
    const auto [e0, e1] = word_box("Edge");
    // Each stop is judged by the edge it fixes: the left edge of "Left" at the margin, the middle
    // of "Middle" at 90 + 234 = 324 pt, and the right edge of "Edge" at 90 + 468 = 558 pt. The
    // tolerances leave room for the space beside the glyphs.
    EXPECT_NEAR(l0, 90, 1);
    EXPECT_NEAR((m0 + m1) / 2, 90 + 234, 1.5);
    EXPECT_NEAR(e1, 90 + 468, 1.5);
    (void)l1;
    (void)e0;
}

TEST_F(PdfRead, TitleAndEvenPagesHaveTheirOwnFooters) {
    Package p;
    p.footer = para("Odd footer");
    p.first_footer = para("Cover footer");
    p.even_footer = para("Even footer");
    const std::string page_break = R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
    // Each break stands in a paragraph of its own, so the text after it starts on the new page and
    // the three texts land on pages 1, 2 and 3.
    p.body = para("Cover") + page_break + para("Second page") + page_break + para("Third page");
    lay_out(build(p));
    ASSERT_EQ(pages(), 3);
    const char* expected[] = {"Cover footer", "Even footer", "Odd footer"};
    for (int i = 1; i <= 3; ++i) {
        const std::string text = page_text(i);
        // Every page is checked against all three footers, so a page that shows the right one
        // together with another also fails. The comparison of `footer` with the expected entry is
        // one of pointers, which works because both come from the same array.
        for (const char* footer : expected)
            EXPECT_EQ(text.find(footer) != std::string::npos, footer == expected[i - 1])
                << "page " << i << ": " << footer;
    }
}

TEST_F(PdfRead, WidowControlKeepsTwoLinesTogether) {
    // Lines of exactly 20 pt, 32 to a page; a four-line paragraph after 31 or 29 filler lines.
    const std::string exact = R"(<w:spacing w:before="0" w:after="0" w:line="400" w:lineRule="exact"/>)";
    // After 31 fillers one line is free: Alpha would stand alone on page 1, so control moves the
    // whole paragraph. After 29 fillers three lines are free: Delta would stand alone on page 2,
    // so control sends Gamma with it and page 1 ends with Beta.
    struct Case {
        int fillers;
        bool control;
        const char* first_page_ends;  // the last of the paragraph's lines on page 1 ("" for none)
    } cases[] = {{31, false, "Alpha"}, {31, true, ""}, {29, false, "Gamma"}, {29, true, "Beta"}};
    for (const auto& c : cases) {
        Package p;
        for (int i = 0; i < c.fillers; ++i)
            p.body += "<w:p><w:pPr>" + exact + "</w:pPr><w:r><w:t>filler</w:t></w:r></w:p>";
        // Explicit line breaks give the paragraph exactly four lines, whatever the font's widths.
        p.body += "<w:p><w:pPr>" + exact + (c.control ? "<w:widowControl/>" : "") +
                  "</w:pPr><w:r><w:t>Alpha</w:t><w:br/><w:t>Beta</w:t><w:br/><w:t>Gamma</w:t><w:br/><w:t>Delta</w:t></"
                  "w:r></w:p>";
        lay_out(build(p));
        const std::string first = page_text(1);
        std::string last;
        // The words are tried in document order and each hit overwrites the one before, which
        // leaves the last line that is on page 1, or an empty string if none is.
        for (const char* w : {"Alpha", "Beta", "Gamma", "Delta"})
            if (first.find(w) != std::string::npos) last = w;
        EXPECT_EQ(last, c.first_page_ends) << c.fillers << " " << c.control;
    }
}

TEST(PdfExport, LargePicturesAreScaledDownAndCappedPerDocument) {
    // Hides the file's `png` helper inside this test. It fills all three channels with one shade
    // and takes sizes up to tens of thousands of pixels.
    auto png = [](int w, int h, unsigned char shade) {
        std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3, shade);
        std::string out;
        stbi_write_png_to_func(
            [](void* ctx, void* data, int size) {
                static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
            },
            &out, w, h, 3, px.data(), w * 3);
        return out;
    };
    // Wider than any image surface may be: drawn scaled, never a crash.
    {
        Package p;
        // Cairo's image surfaces end at 32767 pixels a side, so a 40000 pixel row can't be decoded
        // into one at full width.
        p.media.push_back({"wide.png", png(40000, 2, 90)});
        p.body = para("Before") + "<w:p>" + image_run(0, 5486400, 1000) + "</w:p>" + para("After");
        auto r = doc_export::pdf(build(p));
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
        EXPECT_NE(r->bytes.find("/Subtype /Image"), std::string::npos);
    }
    // Twenty pictures of 6 megapixels each: the first ones are drawn, the rest left out with a
    // warning once the document's decoded pictures reach their bound.
    Package p;
    // 2400 x 2400 is 5.76 million pixels. One such picture is within bounds; twenty come to about
    // 115 million, which is not.
    const std::string big = png(2400, 2400, 200);
    for (int i = 0; i < 20; ++i) {
        p.media.push_back({"photo" + std::to_string(i) + ".png", big});
        p.body += "<w:p>" + image_run(i, 914400, 914400) + "</w:p>";
    }
    auto r = doc_export::pdf(build(p));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_FALSE(r->warnings.empty());
    // Only the end of the message is compared, since it begins with the name of whichever picture
    // came last.
    EXPECT_TRUE(r->warnings.back().ends_with("is too large to draw, so it was left out.")) << r->warnings.back();
    // Fewer warnings than pictures means that at least one was drawn; leaving out all twenty would
    // fail here.
    EXPECT_LT(r->warnings.size(), 20u);
}

namespace {

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length. A chunk is therefore 12 bytes longer than its data: 25 bytes for a 13-byte IHDR.
std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

// A PNG written chunk by chunk from its filtered rows, for the kinds the encoders at hand don't
// write (palette, 16 bits, interlaced, rows missing).
std::string raw_png(int w, int h, int depth, int colour, int interlace, const std::string& rows,
                    const std::string& chunks = "") {
    // compressBound gives the largest size the result can have, so compress can't run out of room.
    // `len` goes in as the capacity and comes back as the size used, to which the string is then
    // cut.
    std::string packed(compressBound(rows.size()), '\0');
    uLongf len = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
    packed.resize(len);
    // Width and height take four bytes each, then come depth, colour type, compression, filter
    // method and interlace: 13 bytes in all.
    std::string ihdr = be32(w) + be32(h);
    ihdr += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
    // The extra chunks go between IHDR and IDAT, because a palette or a transparency chunk has to
    // come before the pixel data.
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + chunks + png_chunk("IDAT", packed) +
           png_chunk("IEND", "");
}

// Rows of `bytes_per_row` bytes below `limit`, each after filter type 0, in a pattern that shows
// any misplaced row.
std::string rows(int h, int bytes_per_row, int limit = 251) {
    std::string out;
    for (int y = 0; y < h; ++y) {
        out += '\0';
        // The value depends on both column and row, so rows that are swapped or shifted change the
        // picture. A limit of 4 keeps the values in 0 to 3, valid indexes into a palette of four
        // colours.
        for (int x = 0; x < bytes_per_row; ++x) out += static_cast<char>((x * 7 + y * 13) % limit);
    }
    return out;
}

// stb's encoder picks a filter for each row; `jpeg` writes a JPEG instead.
std::string stb_png(int w, int h, int comp, bool jpeg = false) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * comp);
    // The fourth channel is alpha and rises from left to right: with 120 columns it runs from 0 to
    // 119 * 255 / 120 = 252. The other channels mix column, row and channel into a pattern that
    // isn't flat.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comp; ++c)
                px[(static_cast<size_t>(y) * w + x) * comp + c] =
                    static_cast<unsigned char>(c == 3 ? x * 255 / w : (x * 5 + y * 3 + c * 80 + (x * y) % 17) % 256);
    std::string out;
    auto append = [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    if (jpeg)
        stbi_write_jpg_to_func(append, &out, w, h, comp, px.data(), 90);
    else
        stbi_write_png_to_func(append, &out, w, h, comp, px.data(), w * comp);
    return out;
}

// Adam7 passes of a picture of one colour: each pass's rows, filter type 0.
std::string interlaced_rows(int w, int h, int channels) {
    // For each pass: first column, first row, column step, row step.
    static constexpr int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::string out;
    for (const auto& p : pass) {
        // Rounds up to count the pixels a pass touches. At 37 x 21, the first pass has (37 + 7) /
        // 8 = 5 columns, 0 to 32, and (21 + 7) / 8 = 3 rows.
        const int pw = (w - p[0] + p[2] - 1) / p[2], ph = (h - p[1] + p[3] - 1) / p[3];
        // A pass without pixels has no rows and so no filter bytes either; writing them would
        // shift the passes after it.
        if (pw <= 0 || ph <= 0) continue;
        for (int y = 0; y < ph; ++y) out += '\0' + std::string(static_cast<size_t>(pw) * channels, '\x60');
    }
    return out;
}

// The pages drawn by poppler, as one string of images.
std::string raster(const test_support::TempDir& dir, const std::string& pdf, int dpi) {
    test_support::write_file(dir.path() / "page.pdf", pdf);
    common::Command cmd;
    cmd.program = "/usr/bin/pdftoppm";
    // With no output name pdftoppm writes the pages to standard output one after another, so
    // comparing two results compares all their pages.
    cmd.args = {"-r", std::to_string(dpi), (dir.path() / "page.pdf").string()};
    auto out = common::run(cmd, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->status.success());
    return out ? out->out : "";
}

// Cross-reference entries that point at their own object.
int xref_hits(const std::string& pdf) {
    const auto start = pdf.rfind("startxref\n");
    if (start == std::string::npos) return -1;
    // "startxref" and its newline are ten characters; the number after them is the byte offset of
    // the cross-reference table.
    const size_t xref = std::stoul(pdf.substr(start + 10));
    // The table opens with "xref" and a line such as "0 25": first object number, then the number
    // of entries. The count follows the first blank, and the entries start on the next line.
    const size_t count = std::stoul(pdf.substr(pdf.find(' ', xref) + 1));
    const size_t entries = pdf.find('\n', pdf.find(' ', xref)) + 1;
    int hits = 0;
    // Entry 0 heads the list of free objects and points at no object. Entries are 20 bytes each
    // and begin with a ten-digit offset, where "12 0 obj" must stand for object 12.
    for (size_t i = 1; i < count; ++i) {
        const size_t offset = std::stoul(pdf.substr(entries + i * 20, 10));
        if (pdf.compare(offset, std::to_string(i).size() + 6, std::to_string(i) + " 0 obj") == 0) ++hits;
    }
    return hits;
}

}  // namespace

TEST(PdfExport, PicturesKeptDeflatedDrawAsWhenDecoded) {
    const std::string rgb = stb_png(160, 100, 3);
    // The header promises 30 rows but the data holds 15, each 40 pixels of three bytes.
    const std::string short_rows = raw_png(40, 30, 8, 2, 0, rows(15, 120));
    const std::string plte = png_chunk("PLTE", std::string("\xff\0\0\0\0\xff\x20\x80\x20\xff\xff\xff", 12));
    // The pictures that go in as their own data have 8 bits a channel and no alpha, palette,
    // interlacing or transparency chunk. The other PNG kinds are decoded first, and the two with
    // missing data are left out with a warning.
    struct Case {
        const char* name;
        std::string png;
        bool deflated;  // goes into the PDF as its own data
        std::string warning;
    } cases[] = {
        {"rgb.png", rgb, true, ""},
        {"photo.jpg", stb_png(120, 90, 3, true), false, ""},
        {"grey.png", stb_png(120, 90, 1), true, ""},
        {"solid.png", test_support::solid_png(30, 20, 0.9, 0.3, 0.1), true, ""},
        {"alpha.png", stb_png(120, 90, 4), false, ""},
        {"grey-alpha.png", stb_png(50, 40, 2), false, ""},
        {"palette.png", raw_png(40, 30, 8, 3, 0, rows(30, 40, 4), plte), false, ""},
        {"interlaced.png", raw_png(37, 21, 8, 2, 1, interlaced_rows(37, 21, 3)), false, ""},
        {"deep.png", raw_png(40, 30, 16, 2, 0, rows(30, 240)), false, ""},
        {"keyed.png", raw_png(40, 30, 8, 2, 0, rows(30, 120), png_chunk("tRNS", std::string(6, '\0'))), false, ""},
        {"short.png", short_rows, false,
         "The image short.png is in a format the PDF layout cannot draw, so it was left out."},
        {"cut.png", rgb.substr(0, rgb.size() / 2), false,
         "The image cut.png is in a format the PDF layout cannot draw, so it was left out."},
    };
    test_support::TempDir dir;
    for (const auto& c : cases) {
        Package p;
        p.media = {{c.name, c.png}};
        // Twice, so that the picture's one object is drawn from two places.
        p.body = para("Before") + "<w:p>" + image_run(0, 1828800, 1143000) + image_run(0, 914400, 571500) + "</w:p>" +
                 para("After");
        auto entries = doc_export::unzip(build(p));
        ASSERT_TRUE(entries.has_value());
        doc_export::pdf_layout::Parts parts;
        for (auto& e : *entries) parts.emplace(e.name, std::make_shared<const std::string>(e.bytes));
        auto doc = doc_export::pdf_layout::read_document(parts);
        ASSERT_TRUE(doc.has_value()) << doc.error();
        std::vector<std::string> warnings, reference_warnings;
        auto ours = doc_export::pdf_layout::render(*doc, warnings);
        // The same parsed document rendered with the last flag off is the yardstick: the page may
        // be built differently, but it must look the same and give the same warnings.
        auto reference = doc_export::pdf_layout::render(*doc, reference_warnings, false);
        ASSERT_TRUE(ours && reference) << c.name;
        // /Predictor 15 tells a PDF reader that rows carry PNG filter bytes, so it appears when a
        // PNG's own compressed rows were kept.
        EXPECT_EQ(ours->find("/Predictor 15") != std::string::npos, c.deflated) << c.name;
        // A JPEG goes in as it is.
        if (std::string_view(c.name).ends_with(".jpg")) {
            EXPECT_NE(ours->find(c.png), std::string::npos);
        }
        EXPECT_EQ(warnings, reference_warnings) << c.name;
        EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << c.name;
        // Putting picture data in place changes its length and moves the objects behind it, so the
        // offsets have to follow. The next check is needed because two files without a table would
        // both give -1 and count as equal.
        EXPECT_EQ(xref_hits(*ours), xref_hits(*reference)) << c.name;
        EXPECT_GT(xref_hits(*ours), 0) << c.name;
        const std::string drawn = raster(dir, *ours, 100);
        // A failed pdftoppm yields an empty string, and two of those would compare as equal.
        EXPECT_FALSE(drawn.empty()) << c.name;
        // A plain truth check keeps megabytes of pixel data out of the failure message, which
        // EXPECT_EQ would print.
        EXPECT_TRUE(drawn == raster(dir, *reference, 100)) << c.name << ": the page is drawn differently";
    }
}

// The page count in a footer: the body is laid out once, and drawn as a document whose footer
// states the same count as plain text is.
TEST(PdfExport, PageCountFieldsDrawAsTheCountWrittenOut) {
    // An empty name gives the count as plain text. A field carries the stored result 1, so a field
    // that isn't worked out draws a 1 where the reference has 14.
    auto count = [](const std::string& field) {
        return field.empty() ? std::string("<w:r><w:t>14</w:t></w:r>")
                             : R"(<w:fldSimple w:instr=" )" + field + R"( "><w:r><w:t>1</w:t></w:r></w:fldSimple>)";
    };
    auto footer = [&](const std::string& field) {
        return R"(<w:p><w:r><w:t xml:space="preserve">Page </w:t></w:r><w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple><w:r><w:t xml:space="preserve"> of </w:t></w:r>)" +
               count(field) + "</w:p>";
    };
    auto package = [&](const std::string& footer_field, const std::string& body_field) {
        Package p;
        p.media = {{"chart.png", png(200, 120)}, {"bad.png", "this is not an image"}};
        p.footer = footer(footer_field);
        p.body = "<w:p><w:r><w:t xml:space=\"preserve\">This report has </w:t></w:r>" + count(body_field) +
                 "<w:r><w:t xml:space=\"preserve\"> pages.</w:t></w:r></w:p>";
        // Fourteen sections, each after the first on a new page, give the 14 pages the reference
        // states. The pictures alternate, so bad.png is used seven times.
        for (int i = 0; i < 14; ++i)
            p.body += std::string(i > 0 ? "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>" : "") +
                      para("Section " + std::to_string(i), "Heading1") + "<w:p>" + image_run(i % 2, 3657600, 2194560) +
                      "</w:p>" + table(8, 3);
        return build(p);
    };
    const std::string bad = "The image bad.png is in a format the PDF layout cannot draw, so it was left out.";
    auto written = doc_export::pdf(package("", ""));
    ASSERT_TRUE(written.has_value()) << written.error();
    // Seven uses of the bad picture give one warning, and the fields must not change that: laying
    // the body out a second time may not repeat it.
    ASSERT_EQ(written->warnings, std::vector<std::string>{bad});
    test_support::TempDir dir;
    const std::string expected = raster(dir, written->bytes, 60);
    // The count in the footer only (drawn as laid out), and in the body too (laid out again).
    for (const auto& body_field : {"", "NUMPAGES"}) {
        auto fields = doc_export::pdf(package("NUMPAGES", body_field));
        ASSERT_TRUE(fields.has_value()) << fields.error();
        EXPECT_EQ(fields->warnings, std::vector<std::string>{bad}) << body_field;
        EXPECT_TRUE(raster(dir, fields->bytes, 60) == expected) << body_field << ": drawn differently";
    }
}
