/*
 * Checks the spreadsheet reader from the outside. Most tests put workbooks into a temporary vault,
 * open them with sheets::open, read sheets through range() and compare the cells as
 * "<kind>:<text>" strings or the error sentences. The first tests hold several file formats to one
 * expected grid and pin down how single cells are classified and converted; the later ones feed in
 * oversized, damaged and cut files, which must end in a sentence. The choice of .xls reader made
 * with set_xls_reader outlasts a call, so the tests that set it put it back to nullopt at their
 * end.
 */
#include "vault_mcp/sheets.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <pthread.h>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>

#include "common/small_stack.hpp"
#include "sheet_files.hpp"
#include "temp_vault.hpp"
#include "test_support/files.hpp"

using namespace vault_mcp;
using sheets::Cell;
using sheets::CellType;

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(LODEX_SOURCE_DIR) / "vault-mcp/tests/fixtures";

// Each cell as "<kind>:<text>", row by row.
std::vector<std::vector<std::string>> grid(const sheets::Range& r) {
    std::vector<std::vector<std::string>> out;
    // Positions passed to at() count from the range's own top left corner, not from A1, so a sheet
    // that starts at C3 still has its first cell at (0, 0).
    for (std::size_t row = 0; row < r.height(); ++row) {
        auto& line = out.emplace_back();
        for (std::size_t c = 0; c < r.width; ++c)
            line.push_back(std::to_string(sheets::kind(r.at(row, c))) + ":" + sheets::text(r.at(row, c)));
    }
    return out;
}

// The kinds seen here are 0 empty, 1 boolean, 2 integer, 3 float, 4 date, 5 date with time and 6
// text. The fourth row is blank in the sheets and must stay in the grid, or gamma would move up.
const std::vector<std::vector<std::string>> kDataGrid = {
    {"6:Name", "6:Amount", "6:When", "6:Done"},
    {"6:alpha", "2:1", "4:2024-01-05", "1:true"},
    {"6:beta", "3:2.5", "5:2024-01-05 10:30:00", "1:false"},
    {"0:", "0:", "0:", "0:"},
    {"6:gamma", "2:-3", "0:", "1:true"},
};

// The grid with hand-written parts: rich and inline strings, a formula's string, 1904 dates.
bool write_hand_xlsx(const std::filesystem::path& path) {
    const std::string workbook =
        R"(<?xml version="1.0"?><workbook xmlns:r=")" + kRelsNs +
        R"("><workbookPr date1904="1"/><sheets><sheet name="Data" sheetId="1" r:id="rId1"/>)"
        R"(<sheet name="Hidden" sheetId="2" state="hidden" r:id="rId2"/><sheet name="Errors" sheetId="3" r:id="rId3"/>)"
        R"(</sheets></workbook>)";
    // The first string is split into two formatted runs that must join to "Name", while the
    // phonetic text in rPh must stay out of it. The table has three strings, with the indexes 0 to
    // 2.
    const std::string sst =
        R"(<sst><si><r><t>Na</t></r><r><rPr><b/></rPr><t>me</t></r><rPh><t>ignored</t></rPh></si><si><t>Done</t></si>)"
        R"(<si><t xml:space="preserve">beta</t></si></sst>)";
    // A cell's s attribute is an index into cellXfs: s="1" leads to the built-in date format 14,
    // and s="2" to the custom format 164, which also shows a time.
    const std::string styles =
        R"(<styleSheet><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd hh:mm;@"/></numFmts>)"
        R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>)";
    // With date1904 set, day numbers start 1462 days later, so 43834 stands for 45296 in the usual
    // system, which is 2024-01-05; the fraction .4375 is 10:30. The cells of row 2 carry no r
    // attribute, so their columns follow from their order alone. A4 has a style but no value and
    // must read as empty.
    const std::string data =
        R"(<worksheet><dimension ref="A1:D5"/><sheetData>)"
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>Amount</t></is></c>)"
        R"(<c r="C1" t="str"><f>"When"</f><v>When</v></c><c r="D1" t="s"><v>1</v></c></row>)"
        R"(<row r="2"><c t="inlineStr"><is><r><t>al</t></r><r><t>pha</t></r></is></c><c><v>1</v></c>)"
        R"(<c s="1"><v>43834</v></c><c t="b"><v>1</v></c></row>)"
        R"(<row r="3"><c r="A3" t="s"><v>2</v></c><c r="B3"><v>2.5</v></c><c r="C3" s="2"><v>43834.4375</v></c>)"
        R"(<c r="D3" t="b"><v>0</v></c></row>)"
        R"(<row r="4"><c r="A4" s="1"/></row>)"
        R"(<row r="5"><c r="A5" t="inlineStr"><is><t>gamma</t></is></c><c r="B5"><v>-3</v></c><c r="D5" t="b"><v>1</v></c></row>)"
        R"(</sheetData><mergeCells count="0"/></worksheet>)";
    // No dimension element is given here, so the range, from C3 to D4, has to come from the cells
    // themselves.
    const std::string hidden = R"(<worksheet><sheetData><row r="3"><c r="C3" t="inlineStr"><is><t>x</t></is></c></row>)"
                               R"(<row r="4"><c r="D4"><v>7</v></c></row></sheetData></worksheet>)";
    // D1 is above 2^53 and odd, so a double can't hold it exactly; it survives only if it is read
    // as an integer. C1 asks for string 99 of a table of three.
    const std::string errors =
        R"(<worksheet><sheetData><row r="1"><c r="A1" t="e"><v>#DIV/0!</v></c><c r="B1" t="d"><v>2024-02-29T08:00:00</v></c>)"
        R"(<c r="C1" t="s"><v>99</v></c><c r="D1"><v>12345678901234567</v></c></row></sheetData></worksheet>)";
    // The names a.xml, b.xml and c.xml sort in the order of rId1 to rId3 in the workbook part; a
    // new sheet must keep that match.
    return write_package(path,
                         xlsx_parts(workbook, {{"a.xml", data}, {"b.xml", hidden}, {"c.xml", errors}}, sst, styles));
}

std::string ods_text(const std::string& t) {
    // The text goes in unescaped, which lets a caller put a text:span inside a word.
    return R"(<table:table-cell office:value-type="string"><text:p>)" + t + "</text:p></table:table-cell>";
}

bool write_hand_ods(const std::filesystem::path& path) {
    // Four cells and 1020 repeated empty ones make the full 1024 columns. The reader must not
    // count this tail as used, or the grid would be far wider than four columns.
    const std::string empty_tail = R"(<table:table-cell table:number-columns-repeated="1020"/>)";
    // The first date cell displays 05/01/24 but must be read from its date-value attribute, and
    // the cells of the beta row have no display text at all. The note in gamma's third cell isn't
    // cell content, so that cell stays empty. After five rows, 1048571 repeated empty ones fill
    // the sheet to 1048576 rows, and they must not lengthen the range.
    const std::string data =
        R"(<table:table table:name="Data"><table:table-column table:number-columns-repeated="1024"/>)"
        R"(<table:table-row>)" +
        ods_text("Name") + ods_text("Amount") + ods_text("When") + ods_text("Done") + empty_tail +
        R"(</table:table-row><table:table-row>)" + ods_text("alpha") +
        R"(<table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="date" office:date-value="2024-01-05"><text:p>05/01/24</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>)" +
        empty_tail + R"(</table:table-row><table:table-row>)" + ods_text("be<text:span>ta</text:span>") +
        R"(<table:table-cell office:value-type="float" office:value="2.5"/>)"
        R"(<table:table-cell office:value-type="date" office:date-value="2024-01-05T10:30:00"/>)"
        R"(<table:table-cell office:value-type="boolean" office:boolean-value="false"/>)" +
        empty_tail +
        R"(</table:table-row><table:table-row><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
        R"(<table:table-row>)" +
        ods_text("gamma") +
        R"(<table:table-cell office:value-type="float" office:value="-3"/><table:table-cell>)"
        R"(<office:annotation><text:p>a note</text:p></office:annotation></table:table-cell>)"
        R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"/>)" +
        empty_tail +
        R"(</table:table-row><table:table-row table:number-rows-repeated="1048571">)"
        R"(<table:table-cell table:number-columns-repeated="1024"/></table:table-row></table:table>)";
    // The repeated empty rows and cells ahead of the values have to be counted, though they hold
    // nothing: they are what places x at C3 and 7 at D4.
    const std::string hidden =
        R"(<table:table table:name="Hidden"><table:table-row table:number-rows-repeated="2"><table:table-cell/></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/>)" +
        ods_text("x") +
        R"(</table:table-row><table:table-row><table:table-cell table:number-columns-repeated="3"/>)"
        R"(<table:table-cell office:value-type="float" office:value="7"/></table:table-row></table:table>)";
    return write_package(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                {"content.xml", ods_content(data + hidden)}});
}

}  // namespace

// The same two sheets are read from a file made by libxlsxwriter, two hand-made packages and two
// binary fixtures. A change to the grid has to be made in all five sources and in kDataGrid.
TEST(Sheets, EveryFormatGivesTheSameGrid) {
    TempVault v;
    ASSERT_TRUE(write_grid_xlsx(v.root / "writer.xlsx"));
    ASSERT_TRUE(write_hand_xlsx(v.root / "hand.xlsm"));
    ASSERT_TRUE(write_hand_ods(v.root / "hand.ods"));
    const std::filesystem::path files[] = {v.root / "writer.xlsx", v.root / "hand.xlsm", v.root / "hand.ods",
                                           kFixtures / "grid.xlsb", kFixtures / "grid.xls"};
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        auto book = sheets::open(f);
        ASSERT_TRUE(book) << book.error();
        auto names = book->worksheet_names();
        // At least two, not exactly two, because the hand-written xlsm also has the sheet Errors.
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[0], "Data");
        EXPECT_EQ(names[1], "Hidden");
        auto data = book->range("Data");
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(data->first_row, 0u);
        EXPECT_EQ(data->first_col, 0u);
        // Copied for each file, so that the change made for .xls doesn't carry over to another
        // one.
        auto expected = kDataGrid;
        if (f.extension() == ".xls") {
            // FreeXL does not pass on boolean cells of the binary format: they read as empty.
            for (auto& row : expected)
                if (row[3] == "1:true" || row[3] == "1:false") row[3] = "0:";
        }
        EXPECT_EQ(grid(*data), expected);
        auto hidden = book->range("Hidden");
        ASSERT_TRUE(hidden) << hidden.error();
        EXPECT_EQ(hidden->first_row, 2u);
        EXPECT_EQ(hidden->first_col, 2u);
        // The range is the box from C3 to D4, so the two corners without a value show up as empty
        // cells.
        EXPECT_EQ(grid(*hidden), (std::vector<std::vector<std::string>>{{"6:x", "0:"}, {"0:", "2:7"}}));
    }
}

TEST(Sheets, ErrorCellsIsoDatesAndBigIntegers) {
    TempVault v;
    ASSERT_TRUE(write_hand_xlsx(v.root / "hand.xlsx"));
    auto book = sheets::open(v.root / "hand.xlsx");
    ASSERT_TRUE(book) << book.error();
    auto r = book->range("Errors");
    ASSERT_TRUE(r) << r.error();
    // A shared-string index past the table reads as an empty cell; the range still ends at D.
    EXPECT_EQ(
        grid(*r),
        (std::vector<std::vector<std::string>>{{"0:#DIV/0!", "5:2024-02-29 08:00:00", "0:", "2:12345678901234567"}}));
    // An error cell keeps its code as text for display, but as a value it is null, even when text
    // is asked for.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(sheets::value(r->at(0, 0), sheets::KindText)));
    EXPECT_EQ(std::get<std::int64_t>(sheets::value(r->at(0, 3), sheets::KindInteger)), 12345678901234567);
}

TEST(Sheets, KindsAndValues) {
    // One number fills the numeric fields and the flag alike, so a case needs to name only the
    // type and the value, whichever field the reader looks at for that type.
    auto cell = [](CellType t, double n = 0, std::string_view text = {}) {
        Cell c;
        c.type = t;
        c.number = n;
        c.integer = static_cast<std::int64_t>(n);
        c.boolean = n != 0;
        c.text = text;
        return c;
    };
    // A duration counts days, so 1.5 must show as 36:00:00 and not as a date.
    Cell duration = cell(CellType::DateTime, 1.5);
    duration.duration = true;
    struct Case {
        Cell cell;
        int kind;
        std::string text;
    };
    // The pairs mark the borders between kinds. A whole float such as 3.0 counts as an integer,
    // but 9e15 stays a float. Text of blanks alone, the no-break space included, is of the empty
    // kind yet keeps its characters. Serials 59 and 61 are neighbouring days, since 60 is the 29
    // February 1900 that never existed. A negative serial or an impossible day such as 2023-02-29
    // falls back to text, and a time of midnight gives a plain date.
    const Case cases[] = {
        {cell(CellType::Empty), 0, ""},
        {cell(CellType::Text, 0, " \t\u00a0"), 0, " \t\u00a0"},
        {cell(CellType::Error, 0, "#N/A"), 0, "#N/A"},
        {cell(CellType::Boolean, 1), 1, "true"},
        {cell(CellType::Integer, 42), 2, "42"},
        {cell(CellType::Float, 3.0), 2, "3"},
        {cell(CellType::Float, 9e15), 3, "9000000000000000"},
        {cell(CellType::Float, 0.1), 3, "0.1"},
        {cell(CellType::Float, NAN), 3, "nan"},
        {cell(CellType::DateTime, 45296), 4, "2024-01-05"},
        {cell(CellType::DateTime, 45296.75), 5, "2024-01-05 18:00:00"},
        {cell(CellType::DateTime, 59), 4, "1900-02-28"},
        {cell(CellType::DateTime, 61), 4, "1900-03-01"},
        {cell(CellType::DateTime, -1), 6, "-1"},
        {duration, 6, "36:00:00"},
        {cell(CellType::IsoDateTime, 0, "2024-03-01"), 4, "2024-03-01"},
        {cell(CellType::IsoDateTime, 0, "2024-03-01T00:00:00"), 4, "2024-03-01"},
        {cell(CellType::IsoDateTime, 0, "2024-03-01T07:05:09.5Z"), 5, "2024-03-01 07:05:09"},
        {cell(CellType::IsoDateTime, 0, "2023-02-29"), 6, "2023-02-29"},
        {cell(CellType::IsoDuration, 0, "PT10H30M00S"), 6, "PT10H30M00S"},
        {cell(CellType::Text, 0, " padded "), 6, " padded "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sheets::kind(c.cell), c.kind) << c.text;
        EXPECT_EQ(sheets::text(c.cell), c.text);
    }
    // Serial 25569 is 1970-01-01, so the day count starts at 0 there.
    EXPECT_EQ(std::get<sheets::Date>(sheets::value(cell(CellType::DateTime, 25569), sheets::KindDate)).days, 0);
    // Half a day is 43200 seconds, which makes 43'200'000'000 microseconds.
    EXPECT_EQ(
        std::get<sheets::Timestamp>(sheets::value(cell(CellType::DateTime, 25569.5), sheets::KindTimestamp)).micros,
        43'200'000'000);
    EXPECT_EQ(std::get<sheets::Timestamp>(sheets::value(cell(CellType::DateTime, 25569), sheets::KindTimestamp)).micros,
              0);
    // A value can be asked for in a wider kind than its own: an integer as a float, a float as
    // text.
    EXPECT_EQ(std::get<double>(sheets::value(cell(CellType::Integer, 2), sheets::KindFloat)), 2.0);
    EXPECT_EQ(std::get<std::string>(sheets::value(cell(CellType::Float, 3.0), sheets::KindText)), "3");
}

TEST(Sheets, LettersQuotesAndExtensions) {
    // Column letters have no zero digit, so the step to one more letter comes after 26 and after
    // 26 + 676 = 702 columns: 25 is Z and 26 is AA, 701 is ZZ and 702 is AAA.
    const std::pair<std::uint32_t, const char*> letters[] = {{0, "A"},   {25, "Z"},   {26, "AA"},  {51, "AZ"},
                                                             {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
    for (auto [n, l] : letters) EXPECT_EQ(sheets::letter(n), l) << n;
    EXPECT_EQ(sheets::quote(R"(a "b")"), R"("a ""b""")");
    // Only the last extension counts, in either case. A bare "xlsx" has none, and a byte that
    // isn't valid UTF-8 must simply give false.
    EXPECT_TRUE(sheets::is_workbook("sources/report.XLSX"));
    EXPECT_TRUE(sheets::is_workbook("a.Ods"));
    EXPECT_FALSE(sheets::is_workbook("report.csv.bak"));
    EXPECT_FALSE(sheets::is_workbook("xlsx"));
    EXPECT_FALSE(sheets::is_workbook("a.\xff"));
}

TEST(Sheets, RefusedFilesSayWhy) {
    TempVault v;
    {
        std::ofstream(v.root / "big.xlsx").close();
        // Only the length matters here: 60,000,000 bytes are 57.2 units of 1048576, shown as 57
        // MB.
        std::filesystem::resize_file(v.root / "big.xlsx", 60'000'000);
        std::ofstream(v.root / "edge.xlsx").close();
        std::filesystem::resize_file(v.root / "edge.xlsx", sheets::kSizeLimit);
    }
    v.write("junk.xlsx", "not a zip at all");
    v.write("junk.xls", "not a compound file");
    // This one starts with the signature of a zip entry, so it gets past a check of the first
    // bytes and fails only when the archive is read.
    v.write("junk.xlsb", "PK\x03\x04 cut short");
    EXPECT_EQ(sheets::sheet_names(v.root / "big.xlsx").error(),
              "is too big to load yet: 57 MB, and the limit is 50 MB");
    // Exactly at the limit the file is opened (and then found not to be a workbook).
    EXPECT_TRUE(sheets::open(v.root / "edge.xlsx").error().starts_with("can't be read (password-protected, damaged"));
    // The last file was never written: a missing file gets the same opening words as a damaged
    // one.
    for (const char* name : {"junk.xlsx", "junk.xls", "junk.xlsb", "missing.ods"}) {
        auto r = sheets::sheet_names(v.root / name);
        ASSERT_FALSE(r) << name;
        EXPECT_TRUE(r.error().starts_with("can't be read (password-protected, damaged or not a spreadsheet): "))
            << r.error();
    }
}

TEST(Sheets, BombsAreCappedWithASentence) {
    TempVault v;
    // A row of a value repeated across every column, repeated down a million rows.
    const std::string repeated =
        R"(<table:table table:name="S"><table:table-row table:number-rows-repeated="1048576">)"
        R"(<table:table-cell table:number-columns-repeated="16384" office:value-type="float" office:value="1"/>)"
        R"(</table:table-row></table:table>)";
    // Expanded, the few bytes of this table would be 1048576 × 16384 = 17179869184 cells.
    ASSERT_TRUE(write_package(v.root / "repeat.ods", {{"content.xml", ods_content(repeated)}}));
    // Two cells at opposite corners of the grid.
    const std::string corners = R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row>)"
                                R"(<row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>)";
    const std::string wb =
        R"(<workbook xmlns:r=")" + kRelsNs + R"("><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>)";
    ASSERT_TRUE(write_package(v.root / "corners.xlsx", xlsx_parts(wb, {{"a.xml", corners}})));
    // A sheet part that unpacks past the cap.
    const std::string huge = "<worksheet><sheetData>" + std::string(257u << 20, ' ') + "</sheetData></worksheet>";
    // The part holds 257 MB of spaces, just over the cap of 256 MB, yet it packs to under 2 MB.
    // The size check on the file can't catch it, so the limit has to act while unpacking.
    ASSERT_TRUE(write_package(v.root / "zip.xlsx", xlsx_parts(wb, {{"a.xml", huge}})));
    EXPECT_LT(std::filesystem::file_size(v.root / "zip.xlsx"), 2'000'000u);

    struct Case {
        const char* file;
        const char* says;
    };
    const Case cases[] = {
        {"repeat.ods", "the sheet holds more than 10000000 cells"},
        {"corners.xlsx", "the sheet's used range spans 17179869184 cells, and the limit is 10000000"},
        {"zip.xlsx", "xl/worksheets/a.xml unpacks to more than 256 MB"},
    };
    for (const auto& c : cases) {
        // Opening must succeed for all three files: these limits apply when a sheet is read, and
        // the sentence comes from range().
        auto book = sheets::open(v.root / c.file);
        ASSERT_TRUE(book) << c.file << ": " << book.error();
        auto r = book->range("S");
        ASSERT_FALSE(r) << c.file;
        EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    }
}

namespace {

// Runs the work on a thread with a 512 KB stack, as hostile input must not need more.
void on_small_stack(const std::function<void()>& f) { ASSERT_TRUE(common::run_on_stack(common::kSmallStack, f)); }

// Every sheet of the file, read to the end or to an error sentence.
void read_everything(const std::filesystem::path& file) {
    // Either outcome is accepted, a readable book or a refusal, as long as a refusal has words.
    // The caller learns nothing more, so a crash is what this mainly guards against.
    auto book = sheets::open(file);
    if (!book) {
        EXPECT_FALSE(book.error().empty());
        return;
    }
    for (const auto& s : book->sheets()) {
        auto r = book->range(s.name);
        if (r) {
            // The text is thrown away; the call is there so that the formatting code also runs on
            // damaged values.
            for (const auto& c : r->cells) (void)sheets::text(c);
        } else {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

}  // namespace

TEST(Sheets, DamagedPartsGiveASentenceNotACrash) {
    TempVault v;
    ASSERT_TRUE(write_hand_xlsx(v.root / "hand.xlsx"));
    ASSERT_TRUE(write_hand_ods(v.root / "hand.ods"));
    // The seed is fixed and this generator's sequence is set by the C++ standard, so a failing
    // round comes back on the next run. Adding or removing a draw changes all the damage after it.
    std::mt19937 rng(7);
    auto mutate = [&](std::string s) {
        // An empty part is returned as it is, since the choices below take a remainder by its
        // size.
        if (s.empty()) return s;
        switch (rng() % 5) {
            case 0:
                s.resize(rng() % s.size());
                break;
            case 1:
                s[rng() % s.size()] = static_cast<char>(rng());
                break;
            case 2:
                // A long run of opening brackets, none of which ever becomes a tag.
                s.insert(rng() % s.size(), std::string(200000, '<'));
                break;
            case 3: {
                std::string deep;
                // This opens 200000 nested elements and closes none, so a parser that calls itself
                // for each level would run out of the small stack.
                for (int i = 0; i < 100000; ++i) deep += "<c><is>";
                s.insert(rng() % s.size(), deep);
                break;
            }
            default:
                // A character reference beyond Unicode, an unknown entity and two bytes that are
                // not UTF-8.
                s.insert(rng() % s.size(), "&#xFFFFFFFF;&bogus;\xff\xfe");
                break;
        }
        return s;
    };
    // The parts of each package, read back so they can be changed one at a time.
    auto parts_of = [](const std::filesystem::path& file) {
        std::map<std::string, std::string> parts;
        int err = 0;
        zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
        // If the archive didn't open, the loop is skipped and the map stays empty, which the
        // caller's assertion on empty parts reports.
        for (zip_int64_t i = 0; z && i < zip_get_num_entries(z, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
            std::string data(st.size, '\0');
            zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
            parts[st.name] = data;
        }
        if (z) zip_discard(z);
        return parts;
    };
    const std::pair<std::filesystem::path, const char*> packages[] = {
        {v.root / "hand.xlsx", ".xlsx"}, {v.root / "hand.ods", ".ods"}, {kFixtures / "grid.xlsb", ".xlsb"}};
    for (const auto& [file, ext] : packages) {
        const auto parts = parts_of(file);
        ASSERT_FALSE(parts.empty()) << file;
        for (int round = 0; round < 60; ++round) {
            // Each round starts again from the intact parts, so exactly one part is changed at a
            // time and damage doesn't pile up.
            auto changed = parts;
            auto it = std::next(changed.begin(), static_cast<long>(rng() % changed.size()));
            it->second = mutate(it->second);
            const auto out = v.root / ("m" + std::to_string(round) + ext);
            // The changed parts are packed into a well-formed zip again, so the damage gets
            // through to the code that parses the parts instead of being stopped at the archive.
            ASSERT_TRUE(write_package(out, changed));
            on_small_stack([&] { read_everything(out); });
        }
    }
    // The binary format through its own reader: cut short at many places.
    const std::string xls = test_support::read_file(kFixtures / "grid.xls");
    // The step is 3 short of a 512-byte sector, so the cuts fall at shifting places within
    // sectors: 3 bytes before a boundary, then 6, and so on. The first cut leaves an empty file.
    for (std::size_t cut = 0; cut < xls.size(); cut += 509) {
        v.write("cut.xls", xls.substr(0, cut));
        on_small_stack([&] { read_everything(v.root / "cut.xls"); });
    }
}

TEST(Sheets, XlsIsReadByTheApplicationsOwnReaderWhenOneIsSet) {
    TempVault v;
    // A stand-in that notes each run, then runs the application's reader.
    const auto runs = v.root / "runs.log";
    const auto reader = v.root / "reader";
    // The script adds its arguments to the log as one line, then replaces itself with the
    // application, which therefore keeps the same input, output and exit status towards the
    // caller.
    test_support::write_file(reader,
                             "#!/bin/sh\necho \"$@\" >> '" + runs.string() + "'\nexec '" LODEX_EXE "' \"$@\"\n");
    std::filesystem::permissions(reader, std::filesystem::perms::owner_all);
    const std::string xls = test_support::read_file(kFixtures / "grid.xls");
    v.write("cut.xls", xls.substr(0, xls.size() / 2));
    v.write("not.xls", "plain text, not a workbook");

    // The grids and sentences of the forked reader, against those of the application's.
    auto read_all = [&] {
        // Each entry is either a file that didn't open, a sheet with its cells, or a sheet with
        // its error, so comparing two lists also compares where and how reading failed.
        std::vector<std::string> out;
        for (const auto& f : {kFixtures / "grid.xls", v.root / "cut.xls", v.root / "not.xls"}) {
            auto book = sheets::open(f);
            if (!book) {
                out.push_back(f.filename().string() + ": " + book.error());
                continue;
            }
            for (const auto& name : book->worksheet_names()) {
                auto r = book->range(name);
                std::string cells;
                if (r)
                    for (const auto& row : grid(*r))
                        for (const auto& c : row) cells += c + "|";
                out.push_back(f.filename().string() + " " + name + ": " + (r ? cells : r.error()));
            }
        }
        return out;
    };
    // This pass runs before a reader is set; it must stay ahead of the call below to serve as the
    // comparison.
    const auto forked = read_all();
    sheets::set_xls_reader(reader);
    const auto own = read_all();
    sheets::set_xls_reader(std::nullopt);
    EXPECT_EQ(own, forked);
    // Equal results alone wouldn't show that the set reader was used. The log does: one run for
    // each of the three files, however many sheets a book has, and none from the first pass.
    EXPECT_EQ(test_support::read_file(runs), "xls-cells\nxls-cells\nxls-cells\n");
}

TEST(Sheets, AnXlsWorkbookHasOneTextBudgetForAllItsSheets) {
    // Four sheets of one shared string of 16000 bytes in every cell, read by the application's
    // reader: 40 MB a sheet fits the budget until the fourth sheet; 140 MB a sheet spends it in
    // the first, and the reader stops there rather than sending the rest (2.2 GB in all).
    struct Case {
        std::uint32_t cells;
        std::vector<bool> readable;  // sheet by sheet
    };
    // Three sheets of 2500 cells take 120 MB and a fourth would make 160 MB, while one sheet of
    // 9000 cells takes 144 MB. The budget must lie between 120 and 144 MB for both rows to hold.
    const Case cases[] = {{2500, {true, true, true, false}}, {9000, {false, false, false, false}}};
    sheets::set_xls_reader(LODEX_EXE);
    for (const auto& c : cases) {
        TempVault v;
        // The file stays small, since the string is stored once and each cell record takes 14
        // bytes: about 520 KB for 4 sheets of 9000 cells. Only the text handed on per cell is
        // large.
        v.write("big.xls", biff_workbook(4, 16000, c.cells));
        auto book = sheets::open(v.root / "big.xls");
        // Running over the budget must not make the open fail: the book still lists its four
        // sheets, and each sheet gives its own answer.
        ASSERT_TRUE(book) << c.cells << ": " << book.error();
        EXPECT_EQ(book->worksheet_names(), (std::vector<std::string>{"S0", "S1", "S2", "S3"}));
        for (int s = 0; s < 4; ++s) {
            auto r = book->range("S" + std::to_string(s));
            EXPECT_EQ(r.has_value(), c.readable[s]) << c.cells << " S" << s;
            if (r) {
                EXPECT_EQ(r->height(), c.cells);
            } else {
                // Sheets after the one that spent the budget report the same sentence, so they
                // don't look empty or damaged.
                EXPECT_EQ(r.error(), sheets::too_much_text()) << c.cells << " S" << s;
            }
        }
    }
    sheets::set_xls_reader(std::nullopt);
}
