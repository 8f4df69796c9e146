/*
 * Turns short markdown texts into workbooks and reads the resulting packages back to compare sheet
 * names, cell values, style indexes and column widths. One helper runs the export and passes its
 * bytes to a reader, which unzips them and walks the workbook, worksheets and shared strings with
 * pugixml. Where the writer should refuse its input, the tests call it directly and look at the
 * error text. Colours, fonts and bold are searched for in the raw styles part, which the reader
 * hands on unparsed.
 */
#include "doc_export/sheet.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <variant>

using namespace doc_export;

namespace {

using Cell = std::variant<std::string, double>;

// A small reader of what the writer produced: sheet names, cell values by sheet, and the
// style index of each cell.
struct Book {
    std::vector<std::string> sheets;
    std::vector<std::map<std::string, Cell>> cells;
    std::vector<std::map<std::string, int>> styles;
    std::vector<std::map<int, double>> widths;  // by column number, from 1
    std::string styles_xml;
};

// Worksheet files are matched to sheet names by position, not through the workbook's
// relationships: the first sheet element goes with sheet1.xml. The four vectors grow together, so
// one index addresses the same sheet in each.
Book read(const Bytes& xlsx) {
    Book b;
    auto entries = unzip(xlsx);
    EXPECT_TRUE(entries);
    std::map<std::string, std::string> parts;
    for (auto& e : *entries) parts[e.name] = e.bytes;
    b.styles_xml = parts["xl/styles.xml"];
    std::vector<std::string> shared;
    pugi::xml_document ss;
    // A package without shared strings gives an empty text here, the load fails and the list stays
    // empty. A cell that still refers to a shared string then throws from at().
    if (ss.load_string(parts["xl/sharedStrings.xml"].c_str()))
        for (auto si : ss.child("sst").children("si")) shared.push_back(si.child("t").text().as_string());
    pugi::xml_document wb;
    EXPECT_TRUE(wb.load_string(parts["xl/workbook.xml"].c_str()));
    int n = 0;
    for (auto s : wb.child("workbook").child("sheets").children("sheet")) {
        b.sheets.push_back(s.attribute("name").as_string());
        pugi::xml_document ws;
        EXPECT_TRUE(ws.load_string(parts["xl/worksheets/sheet" + std::to_string(++n) + ".xml"].c_str()));
        std::map<std::string, Cell> cells;
        std::map<std::string, int> styles;
        for (auto c : ws.select_nodes("//c")) {
            auto node = c.node();
            std::string ref = node.attribute("r").as_string();
            // Type "s" means the value is an index into the shared strings. A cell of another type
            // is read as a number, so the variant's alternative tells the tests which kind was
            // written.
            if (std::string_view(node.attribute("t").as_string()) == "s")
                cells[ref] = shared.at(node.child("v").text().as_uint());
            else
                cells[ref] = node.child("v").text().as_double();
            styles[ref] = node.attribute("s").as_int();
        }
        // Widths are keyed by the first column of a range, so a col element covering several
        // columns would appear once.
        std::map<int, double> widths;
        for (auto col : ws.select_nodes("//col"))
            widths[col.node().attribute("min").as_int()] = col.node().attribute("width").as_double();
        b.widths.push_back(widths);
        b.cells.push_back(cells);
        b.styles.push_back(styles);
    }
    return b;
}

Book make(const std::string& md, const Brand& brand = {}) {
    auto r = xlsx(md, brand);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? read(*r) : Book{};
}

const std::string kTable = "| A | B |\n|---|---|\n| 1 | x |\n";

}  // namespace

TEST(Sheet, NamesSheetsAfterHeadings) {
    // Tables before a usable heading are numbered: two come first, and "[?]" has nothing left once
    // its forbidden characters go, which makes Table 3. Dropping the slash from "Q3 / Q4 results"
    // leaves two spaces.
    const std::string md = kTable + "\n" + kTable + "\n# [?]\n\n" + kTable + "\n## Q3 / Q4 results\n\npara\n\n" +
                           kTable + "\n- list\n\n" + kTable + "\n# q3  q4 RESULTS\n\n" + kTable + "\n# " +
                           std::string(40, 'h') + "\n\n" + kTable + "\n# `Code` and *em*\n\n" + kTable;
    auto b = make(md);
    // Repeats are found without regard to case, so "q3  q4 RESULTS" is the third of its name yet
    // keeps its own letters. Forty letters are cut to 28, which leaves room for a space and two
    // digits within 31.
    const std::vector<std::string> expected = {"Table 1",
                                               "Table 2",
                                               "Table 3",
                                               "Q3  Q4 results",
                                               "Q3  Q4 results 2",
                                               "q3  q4 RESULTS 3",
                                               std::string(28, 'h'),
                                               "Code and em"};
    EXPECT_EQ(b.sheets, expected);

    // A hundredth sheet of one name needs a three-digit suffix: too long for the writer.
    std::string many = "# " + std::string(28, 'n') + "\n\n";
    for (int i = 0; i < 100; ++i) many += kTable + "\n";
    auto refused = xlsx(many, {});
    ASSERT_FALSE(refused);
    // The suffix " 100" would make 28 + 4 = 32 characters, and the message has to name the limit
    // of 31.
    EXPECT_NE(refused.error().find("31"), std::string::npos) << refused.error();

    auto none = xlsx("# Title\n\ntext\n\n- a\n- b\n", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "there are no tables to put in a spreadsheet");
}

TEST(Sheet, NumbersAndText) {
    struct Case {
        const char* text;
        // Empty means the cell must come back as the unchanged text.
        std::optional<double> number;
    };
    // Commas count as grouping when three digits follow each one and at most three stand before
    // the first: "2,500" and ",500" pass, "1,23" and "1234,567" don't. A point needs a digit after
    // it, so "-.5" is a number and "5." is text.
    const Case cases[] = {
        {"1,234.50", 1234.5},
        {"-.5", -0.5},
        {"007", 7},
        {"12345", 12345},
        {"2,500", 2500},
        {",500", 500},
        {"1,23", {}},
        {"1234,567", {}},
        {"5.", {}},
        {"1.2.3", {}},
        {"1e3", {}},
        {"+5", {}},
        {"12%", {}},
        {"$5", {}},
        {"1 234", {}},
        {"-", {}},
        {"-1,000,000.25", -1000000.25},
    };
    std::string md = "| 10 | head |\n|---|---|\n";
    for (const auto& c : cases) md += "| " + std::string(c.text) + " | x |\n";
    md += "| `**7**` | [link](http://x) |\n";
    auto b = make(md);
    ASSERT_EQ(b.cells.size(), 1u);
    const auto& cells = b.cells[0];
    EXPECT_EQ(cells.at("A1"), Cell(std::string("10")));  // the header row stays text
    // Data starts below the header in row 1. After the 17 cases the counter stands at 19, the row
    // of the code span and the link.
    int row = 2;
    for (const auto& c : cases) {
        auto ref = "A" + std::to_string(row++);
        if (c.number)
            EXPECT_EQ(cells.at(ref), Cell(*c.number)) << c.text;
        else
            EXPECT_EQ(cells.at(ref), Cell(std::string(c.text))) << c.text;
    }
    // Invalid UTF-8 arrives replaced, not as broken XML.
    auto odd = make("| h |\n|---|\n| \xc3 |\n");
    ASSERT_EQ(odd.cells.size(), 1u);
    EXPECT_EQ(odd.cells[0].at("A2"), Cell(std::string("\xEF\xBF\xBD")));

    // A code span is read as markdown once more; a link gives its label.
    EXPECT_EQ(cells.at("A" + std::to_string(row)), Cell(7.0));
    EXPECT_EQ(cells.at("B" + std::to_string(row)), Cell(std::string("link")));

    // Columns fit their longest shown value: "-1000000.25" against the bold "head".
    ASSERT_EQ(b.widths[0].size(), 2u);
    // The value has 11 characters without its grouping commas, and the column must be wider than
    // that.
    EXPECT_GT(b.widths[0][1], 11.0);
    EXPECT_LT(b.widths[0][2], b.widths[0][1]);
    EXPECT_GT(b.widths[0][2], 4.0);
}

TEST(Sheet, HeaderFormatFollowsBrand) {
    auto plain = make(kTable);
    EXPECT_EQ(plain.styles_xml.find("FF112233"), std::string::npos);
    EXPECT_NE(plain.styles_xml.find("<b/>"), std::string::npos);

    Brand b;
    b.accent1 = "112233";
    b.body_font = "Body Font";
    auto branded = make(kTable, b);
    const auto& s = branded.styles_xml;
    // The workbook stores colours as alpha, red, green, blue, so the brand's six digits get FF in
    // front.
    EXPECT_NE(s.find("<fgColor rgb=\"FF112233\"/>"), std::string::npos) << s;
    EXPECT_NE(s.find("<color rgb=\"FFFFFFFF\"/>"), std::string::npos);
    EXPECT_NE(s.find("<name val=\"Body Font\"/>"), std::string::npos);
    // Header and body cells carry different formats.
    EXPECT_NE(branded.styles[0].at("A1"), branded.styles[0].at("A2"));
    // A2 holds a number and B2 a text, yet both use the one body format.
    EXPECT_EQ(branded.styles[0].at("A2"), branded.styles[0].at("B2"));
}
