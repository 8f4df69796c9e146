/*
 * Turns small PDFs into text parts with convert_pdf and compares the parts, warnings and converter
 * label that come back. The input comes from fixtures::pdf, from bytes written out by hand, or
 * from Markdown exported to Word and then to PDF. Pages become parts in page order, so an empty
 * page still takes a place. A second argument of 2 makes a three-page document come back as plain
 * text, without headings.
 */
#include <gtest/gtest.h>

#include "doc_export/pdf.hpp"
#include "doc_export/word.hpp"
#include "documents/internal.hpp"
#include "documents_fixtures.hpp"
#include "test_support/peak.hpp"

using namespace vault_mcp::documents;

TEST(DocumentsPdf, EachPageIsOnePart) {
    auto c = convert_pdf(fixtures::pdf({"First page text", "Second page", "Third"}));
    ASSERT_TRUE(c) << c.error();
    // Converted is filled in the order unit, parts, converter label, warnings; the last braces
    // mean that no warning is expected.
    EXPECT_EQ(*c, (Converted{"page", {"First page text", "Second page", "Third"}, pdf_label(), {}}));
    EXPECT_TRUE(pdf_label().starts_with("poppler "));
}

TEST(DocumentsPdf, BookmarkedLinesBecomeHeadings) {
    // Each bookmark is title, level, page. The doubled space in "Details of  plan" must still
    // match its bookmark, and level 2 gives "##". "Not in the text" matches no line of page 3 and
    // must not keep "Appendix" on the same page from becoming a heading.
    const std::string pdf = fixtures::pdf(
        {"Introduction\nfirst words", "Details of  plan\nmore", "Appendix\nend"},
        {{"Introduction", 1, 1}, {"Details of plan", 2, 2}, {"Not in the text", 1, 3}, {"Appendix", 1, 3}});
    auto c = convert_pdf(pdf);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->parts,
              (std::vector<std::string>{"# Introduction\nfirst words", "## Details of plan\nmore", "# Appendix\nend"}));
    // Read as plain text, the same pages have no headings.
    auto plain = convert_pdf(pdf, 2);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->parts[0], "Introduction\nfirst words");
}

// Bookmarks nested 20,000 deep: the outline is read only as deep as headings go, so the document
// converts at once, in little memory, with the headings of the first six levels.
TEST(DocumentsPdf, DeeplyNestedBookmarksAreReadOnlyAsDeepAsHeadingsGo) {
    std::vector<fixtures::Bookmark> outline;
    std::string text;
    for (int level = 1; level <= 20000; ++level) outline.push_back({"Level " + std::to_string(level), level, 1});
    // Seven of the titles are on the page, one more than there are heading levels, so Level 7 must
    // come back as a plain line.
    for (int level = 1; level <= 7; ++level) text += "Level " + std::to_string(level) + "\n";
    const std::string pdf = fixtures::pdf({text + "body"}, outline);
    auto run = test_support::run_measured(
        [&](std::string& report) {
            auto c = convert_pdf(pdf);
            // The exit code tells the failures apart: 2 when conversion fails, 3 when the text is
            // wrong. The comma operator adds the error to the report before 2 is returned.
            if (!c) return report += c.error(), 2;
            report += c->parts.at(0);
            return c->parts.at(0) ==
                           "# Level 1\n## Level 2\n### Level 3\n#### Level 4\n##### Level 5\n###### Level 6\n"
                           "Level 7\nbody"
                       ? 0
                       : 3;
        },
        4096, std::chrono::seconds(20));
    RecordProperty("peak_mb", std::to_string(run.peak_mb));
    ASSERT_TRUE(run.finished) << run.describe();
    EXPECT_EQ(run.exit_code, 0) << run.describe();
    if (test_support::peak_measurable()) {
        EXPECT_LT(run.peak_mb, 256u) << run.describe();
    }
}

TEST(DocumentsPdf, OurPdfExportReadsBackPageByPage) {
    std::string md = "# Annual summary\n\n";
    // Sixty paragraphs push the export past one page, which the check for at least two parts
    // relies on.
    for (int i = 0; i < 60; ++i) md += "Paragraph " + std::to_string(i) + " about revenue and margins in the year.\n\n";
    md += "## Closing\n\nLast words.\n";
    auto docx = doc_export::docx(md, std::nullopt, {}, {});
    ASSERT_TRUE(docx) << docx.error();
    auto pdf = doc_export::pdf(docx->bytes);
    ASSERT_TRUE(pdf) << pdf.error();
    auto c = convert_pdf(pdf->bytes);
    ASSERT_TRUE(c) << c.error();
    ASSERT_GE(c->parts.size(), 2u);
    // The title reads back as plain text, with no "#" before it.
    EXPECT_TRUE(c->parts.front().starts_with("Annual summary\nParagraph 0 about revenue")) << c->parts.front();
    EXPECT_NE(c->parts.back().find("Last words."), std::string::npos) << c->parts.back();
    EXPECT_TRUE(c->warnings.empty());
}

TEST(DocumentsPdf, ScannedPagesGiveEmptyPartsAndOneWarning) {
    auto c = convert_pdf(fixtures::pdf({"", "", "", "", ""}));
    ASSERT_TRUE(c) << c.error();
    // Five empty strings: pages without text are kept, so part numbers still equal page numbers.
    EXPECT_EQ(c->parts, std::vector<std::string>(5));
    EXPECT_EQ(c->warnings, std::vector<std::string>{"no text could be read: the pages may be scanned images"});
    // One page with text is enough to drop the warning.
    auto mixed = convert_pdf(fixtures::pdf({"", "words"}));
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed->warnings.empty());
}

TEST(DocumentsPdf, ZeroPagesLongDocumentsAndDamagedFiles) {
    // A catalog whose page tree is empty. It converts successfully to no parts, and the warning
    // about scanned pages must not appear.
    const std::string zero =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 "
        ">>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    auto none = convert_pdf(zero);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->parts.empty());
    EXPECT_TRUE(none->warnings.empty());

    // Three pages against a limit of 2. The blank middle page stays in place, and the plain text
    // warning is the only one.
    auto plain = convert_pdf(fixtures::pdf({"a", "", "c"}), 2);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->parts, (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(plain->warnings, std::vector<std::string>{"3 pages, so plain text, without headings or tables"});

    // No bytes, a header followed by junk, and a real PDF cut off after 40 bytes: each must give
    // an error, not an empty result.
    for (std::string bad : {std::string(), std::string("%PDF-1.4 garbage"), fixtures::pdf({"x"}).substr(0, 40)}) {
        auto c = convert_pdf(bad);
        EXPECT_FALSE(c) << bad.size();
    }
}
