/*
 * Converts spreadsheet files by path into one Markdown part per worksheet. Workbooks are made from
 * Markdown tables by the export code and written to a temporary folder, because convert reads from
 * disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "doc_export/sheet.hpp"
#include "documents/internal.hpp"
#include "test_support/temp_dir.hpp"

using namespace vault_mcp::documents;

TEST(DocumentsWorkbook, EachWorksheetIsOnePart) {
    std::string md = "# Revenue\n\n| Region | Amount |\n|---|---|\n";
    // Of these 119 rows the part shows 49, and the closing line counts the other 70.
    for (int i = 1; i <= 119; ++i) md += "| r" + std::to_string(i) + " | " + std::to_string(i * 10) + " |\n";
    md += "\n# Notes\n\n| Note |\n|---|\n| a\\|b |\n";
    auto xlsx = doc_export::xlsx(md, {});
    ASSERT_TRUE(xlsx) << xlsx.error();
    test_support::TempDir dir;
    // The unnamed stream closes at the end of the statement, so the whole workbook is on disk
    // before it is read. The upper-case suffix must be recognised as well.
    std::ofstream(dir.path() / "book.XLSX", std::ios::binary) << *xlsx;
    EXPECT_TRUE(is_document(dir.path() / "book.XLSX"));
    Converted c = convert(dir.path() / "book.XLSX");
    EXPECT_EQ(c.unit, "sheet");
    EXPECT_EQ(c.converter, kSheetsLabel);
    EXPECT_TRUE(c.warnings.empty()) << c.warnings.at(0);
    ASSERT_EQ(c.parts.size(), 2u);
    EXPECT_TRUE(c.parts[0].starts_with("## Revenue\n\n| Region | Amount |\n|---|---|\n| r1 | 10 |\n")) << c.parts[0];
    EXPECT_TRUE(c.parts[0].ends_with("| r49 | 490 |\n\n70 more rows. Query the sheet with query_table.")) << c.parts[0];
    // The escaped pipe survives the trip through the workbook, so the cell still doesn't split in
    // two.
    EXPECT_EQ(c.parts[1], "## Notes\n\n| Note |\n|---|\n| a\\|b |");
}

TEST(DocumentsWorkbook, DamagedWorkbooksFailWithTheReadersSentence) {
    test_support::TempDir dir;
    std::ofstream(dir.path() / "bad.xlsx", std::ios::binary) << "not a workbook";
    Converted c = convert(dir.path() / "bad.xlsx");
    EXPECT_EQ(c.converter, kSheetsLabel);
    // Unlike convert_pdf, convert returns no error value: a damaged file gives a Converted with
    // the reason as its one warning.
    ASSERT_EQ(c.warnings.size(), 1u);
    EXPECT_TRUE(
        c.warnings[0].starts_with("can't be read (damaged or not a xlsx file): can't be read "
                                  "(password-protected, damaged or not a spreadsheet): "))
        << c.warnings[0];
}
