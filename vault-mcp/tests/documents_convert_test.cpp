/*
 * Covers the steps that turn a document into text parts, from recognising the file name to the
 * JSON record that carries the result. The helpers are tested on plain strings: tidying white
 * space, replacing images, and cutting Word text, decks and sheets into parts. The convert
 * function is then given unreadable files, for which it still returns a Converted, with the
 * problem as its one warning.
 */
#include <gtest/gtest.h>

#include "documents/internal.hpp"
#include "temp_vault.hpp"
#include "test_support/temp_dir.hpp"

using namespace vault_mcp::documents;

TEST(DocumentsConvert, WhichFilesAreDocuments) {
    struct Case {
        const char* path;
        bool document;
    };
    // Only the last extension counts, in any letter case. ".pdf" is a bare name without an
    // extension, "x.pdf/" ends in an empty file name, and the stray byte in the last row makes the
    // extension an unknown one.
    const Case cases[] = {
        {"sources/Report.PDF", true}, {"a/b.docx", true},  {"deck.PpTx", true},  {"old.doc", true},
        {"mail.msg", true},           {"book.xlsx", true}, {"book.ODS", true},   {"book.xls", true},
        {"notes.md", false},          {"data.csv", false}, {"README", false},    {".pdf", false},
        {"report.pdf.bak", false},    {"x.pdf/", false},   {"a.pdf\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_document(c.path), c.document) << c.path;
}

TEST(DocumentsConvert, TidyTrimsKeepsIndentationAndCollapsesBlankRuns) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Trimming applies to the text as a whole, so the first line loses its indentation ("  x"
    // becomes "x") while later lines keep theirs. A line holding only white space counts as blank,
    // and a run of blank lines shrinks to one.
    const Case cases[] = {
        {"\n\na\n\n\n\n  b  ", "a\n\n  b"},
        {"a\r\n \t\r\nb\r\n", "a\n\nb"},
        {"  x\n    y\n", "x\n    y"},
        {"\u00a0\u2003text\u3000", "text"},  // Unicode white space at the ends
        {"a  \nb", "a  \nb"},                // inner trailing spaces stay
        {" \n\t\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tidy(c.in), c.out) << c.in;
}

TEST(DocumentsConvert, ImageReferencesBecomeTheirAltText) {
    struct Case {
        const char* in;
        const char* out;
    };
    // An empty alt text or the bare word "image" says nothing, so the reference vanishes, yet "
    // Image " survives, trimmed. An encoded line break becomes a space to keep the replacement on
    // one line.
    const Case cases[] = {
        {"see ![Chart 3](media/a.png) here", "see [Image: Chart 3] here"},
        {"a![](x.png)b![image](y.png)c", "abc"},
        {"![ Image ](z)", "[Image: Image]"},
        {"![two&#xA;lines](p)", "[Image: two lines]"},
        {"lone ![ with no end", "lone ![ with no end"},
        {"![a](b(c).png) tail", "[Image: a].png) tail"},  // a target ends at its first ")"
        {"![a](b) and ![c](d)", "[Image: a] and [Image: c]"},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_images(c.in), c.out) << c.in;
}

TEST(DocumentsConvert, WordTextIsGroupedIntoPartsOfAbout4000Bytes) {
    const std::string p2500(2500, 'a'), p1000(1000, 'b');
    // Two blocks of 2500 bytes would make 5000, over the limit, so none can share a part; three of
    // 1000 make 3000 and stay together.
    EXPECT_EQ(word_parts(p2500 + "\n\n" + p2500 + "\n\n" + p2500).size(), 3u);
    auto one = word_parts(p1000 + "\n\n" + p1000 + "\n\n" + p1000);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], p1000 + "\n\n" + p1000 + "\n\n" + p1000);
    // The separators are not counted: 2000 + 2000 bytes still share a part.
    EXPECT_EQ(word_parts(std::string(2000, 'c') + "\n\n" + std::string(2000, 'd')).size(), 1u);
    // A block longer than the limit is a part of its own length.
    auto big = word_parts("x\n\n" + std::string(9000, 'e') + "\n\ny");
    // The small neighbours are not pulled into the oversized block, which gives x, the block and
    // y.
    ASSERT_EQ(big.size(), 3u);
    EXPECT_EQ(big[1].size(), 9000u);
    // Empty text gives one empty part here, whereas slide_parts gives none for it.
    EXPECT_EQ(word_parts(""), std::vector<std::string>{""});
}

TEST(DocumentsConvert, DecksAreCutAtTheirSlideHeadings) {
    auto parts =
        slide_parts("Deck title\n## Slide 1\n# One\n\n---\n## Slide two\nkept\n## Slide +2\r\nbody\n---\n---\n");
    // A heading starts a new slide only if a number follows: "Slide two" stays in the text, while
    // "+2" with a carriage return is accepted. Text before the first heading becomes a part of its
    // own.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "Deck title");
    EXPECT_EQ(parts[1], "# One\n\n---\n## Slide two\nkept");
    EXPECT_EQ(parts[2], "body\n---");  // only the last "---" goes
    EXPECT_EQ(slide_parts("## Slide 3\nx\n---\ny\n------"), std::vector<std::string>{"x\n---\ny"});
    // This number doesn't fit in 64 bits, so the line is ordinary text and not a slide heading.
    EXPECT_EQ(slide_parts("## Slide 99999999999999999999\nx"),
              std::vector<std::string>{"## Slide 99999999999999999999\nx"});
    EXPECT_TRUE(slide_parts("").empty());
}

TEST(DocumentsConvert, SheetPartsShowTheHeaderAndAtMost49Rows) {
    std::vector<std::vector<std::string>> rows{{"name", "note"}, {" ", ""}};
    // With the header and the blank row this makes 121 rows. The blank one is skipped, 49 of the
    // 119 data rows are shown, and 70 are announced as left over. Only r1 has a note, whose pipe
    // must be escaped and whose line break must become a space, or the table would break.
    for (int i = 1; i <= 119; ++i) rows.push_back({"r" + std::to_string(i), i == 1 ? "a|b\nc" : ""});
    std::string part = sheet_part("Data", rows);
    EXPECT_TRUE(part.starts_with("## Data\n\n| name | note |\n|---|---|\n| r1 | a\\|b c |\n")) << part;
    EXPECT_NE(part.find("| r49 |  |\n\n70 more rows. Query the sheet with query_table."), std::string::npos);
    EXPECT_EQ(part.find("| r50 |"), std::string::npos);
    EXPECT_EQ(sheet_part("Empty", {{"", " "}}), "## Empty");
}

// The caller gets no separate error value from convert, so a damaged, unsupported or missing file
// shows only in the warnings. Where the message ends in a reader's own wording, just the beginning
// is compared.
TEST(DocumentsConvert, KindsNotReadAndDamagedFilesAnswerOneWarning) {
    TempVault v;
    v.write("a.doc", "anything");
    v.write("b.pdf", "not a pdf at all");
    v.write("c.docx", "not a zip");
    v.write("d.txt", "text");
    EXPECT_EQ(convert(v.root / "a.doc"),
              (Converted{"page", {}, "none", {".doc files can't be read yet; ask the user for a PDF or Word copy"}}));
    auto pdf = convert(v.root / "b.pdf");
    EXPECT_EQ(pdf.converter, pdf_label());
    ASSERT_EQ(pdf.warnings.size(), 1u);
    EXPECT_TRUE(pdf.warnings[0].starts_with("can't be read (damaged or not a pdf file): ")) << pdf.warnings[0];
    auto docx = convert(v.root / "c.docx");
    EXPECT_EQ(docx.unit, "page");
    EXPECT_EQ(docx.converter, kOfficeLabel);
    EXPECT_TRUE(docx.parts.empty());
    ASSERT_EQ(docx.warnings.size(), 1u);
    EXPECT_TRUE(docx.warnings[0].starts_with("can't be read (damaged or not a docx file): not a ZIP package"))
        << docx.warnings[0];
    // An extension that is neither PDF nor an Office text or deck kind ends up with the
    // spreadsheet reader, whose label shows here.
    auto other = convert(v.root / "d.txt");
    EXPECT_EQ(other.converter, kSheetsLabel);
    EXPECT_TRUE(other.warnings.at(0).starts_with("can't be read (damaged or not a txt file): ")) << other.warnings[0];
    auto missing = convert(v.root / "gone.pdf");
    EXPECT_TRUE(missing.warnings.at(0).starts_with("can't be read (damaged or not a pdf file): No such file"))
        << missing.warnings[0];
}

TEST(DocumentsConvert, TheRecordRoundTripsAndNeedsAllFourKeys) {
    Converted c{"slide", {"a\n\"b\"", "ü"}, "x 1", {"w"}};
    auto text = to_json(c).dump();
    // The text is compared exactly, so the keys must keep this order and not be sorted by name.
    EXPECT_EQ(text, R"({"unit":"slide","parts":["a\n\"b\"","ü"],"converter":"x 1","warnings":["w"]})");
    EXPECT_EQ(converted_from_json(text), c);
    EXPECT_TRUE(converted_from_json(R"({"unit":"page","parts":[],"converter":"","warnings":[],"more":1})"));
    // An extra key is ignored, but a missing key, a value of the wrong type, a non-object or text
    // that isn't JSON is refused.
    for (const char* bad : {R"({"unit":"page","parts":[],"converter":""})",
                            R"({"unit":1,"parts":[],"converter":"","warnings":[]})", "[1]", "nonsense"})
        EXPECT_FALSE(converted_from_json(bad)) << bad;
}
