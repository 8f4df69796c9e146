/*
 * Runs SQL over the CSV files and workbooks of a temporary vault and checks the steps a query
 * passes through. check_sql admits a single read-only statement, scan lists the files as named
 * tables with content hashes, open loads tables into a locked-down DuckDB, and fetch returns rows;
 * run goes from SQL to result in one call, and describe reports the tables with sample rows. Files
 * must be in the vault before a query starts. Results are compared as compact JSON text, which
 * shows the type of a value as well as the value itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <variant>

#include "common/json.hpp"
#include "sheet_files.hpp"
#include "temp_vault.hpp"
#include "vault_mcp/query.hpp"

using namespace vault_mcp;
using common::ojson;

namespace {

// The type held in v decides the kind of cell written. Whole numbers must be written as 1.0,
// because an int fits none of the alternatives without narrowing.
struct At {
    int row, col;
    std::variant<const char*, double, bool> v;
};

// A workbook written by libxlsxwriter; each sheet is a list of cells by 0-based position.
void write_book(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::vector<At>>>& book) {
    std::filesystem::create_directories(path.parent_path());
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_format* date = workbook_add_format(wb);
    // In a workbook a date is a number with a date format. write_book gives this format to numbers
    // above 40000 only, so 45296.0 reads back as 2024-01-05 while 5.0 stays a number.
    format_set_num_format(date, "yyyy-mm-dd hh:mm");
    for (const auto& [name, cells] : book) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
        for (const auto& c : cells) {
            const auto r = static_cast<lxw_row_t>(c.row);
            const auto col = static_cast<lxw_col_t>(c.col);
            if (auto* s = std::get_if<const char*>(&c.v))
                worksheet_write_string(ws, r, col, *s, nullptr);
            else if (auto* d = std::get_if<double>(&c.v))
                worksheet_write_number(ws, r, col, *d, *d > 40000 ? date : nullptr);
            else
                worksheet_write_boolean(ws, r, col, std::get<bool>(c.v), nullptr);
        }
    }
    // libxlsxwriter writes the file on close and frees the workbook as well, so wb can't be used
    // after this. A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

// A failed query is recorded with its SQL, and an empty result is returned so that the caller's
// later checks fail instead of reading a missing value.
QueryResult must_run(const TempVault& v, const std::string& sql) {
    auto r = query::run(v.root, sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message());
    return r ? *r : QueryResult{};
}

// Numbers and text stay distinct in the output: 3 is a number cell and "3" a text one.
std::string rows_of(const QueryResult& r) {
    ojson rows = ojson::array();
    for (const auto& row : r.rows) rows.push_back(ojson(row));
    return common::dump_compact(rows);
}

std::string columns_of(const QueryResult& r) { return common::dump_compact(ojson(r.columns)); }

}  // namespace

TEST(QueryEngine, Guard) {
    struct Case {
        const char* sql;
        const char* runs;  // or the refusal
        bool ok;
    };
    // Semicolons at the very end are trimmed; one left anywhere else counts as a second statement,
    // even inside quotes as in SELECT ';'. The first word decides whether the query may run, so a
    // leading comment or SELECT(1) is refused.
    const Case cases[] = {
        {"SELECT 1;;", "SELECT 1", true},
        {"  \u00a0select 1 ; ;", "one statement per query", false},
        {"SELECT 1; ;", "one statement per query", false},
        {"SELECT ';'", "one statement per query", false},
        {"", "empty query", false},
        {" \n\t ", "empty query", false},
        {";", "empty query", false},
        {"-- note\nSELECT 1", "only read-only queries (SELECT, WITH, FROM) are allowed", false},
        {"Select 1", "Select 1", true},
        {"WITH a AS (SELECT 1) SELECT * FROM a", "WITH a AS (SELECT 1) SELECT * FROM a", true},
        {"FROM t", "FROM t", true},
        {"COPY t TO '/tmp/x'", "only read-only queries (SELECT, WITH, FROM) are allowed", false},
        {"ATTACH '/tmp/x.db'", "only read-only queries (SELECT, WITH, FROM) are allowed", false},
        {"SELECT(1)", "only read-only queries (SELECT, WITH, FROM) are allowed", false},
    };
    for (const auto& c : cases) {
        auto r = query::check_sql(c.sql);
        ASSERT_EQ(r.has_value(), c.ok) << c.sql;
        // On success check_sql returns the trimmed SQL, so the same column holds either that text
        // or the refusal.
        EXPECT_EQ(c.ok ? *r : r.error().message(), c.runs) << c.sql;
    }
}

TEST(QueryEngine, TableNames) {
    // The folder and last suffix go, letters become lower case, other characters become "_", and
    // underscores at the ends are dropped. So "Q1 Sales (2024)" turns into "q1_sales__2024_" and
    // then loses its last underscore. A name that is empty or starts with a digit gets "t_" in
    // front.
    const std::pair<const char*, const char*> names[] = {
        {"sources/Q1 Sales (2024).csv", "q1_sales__2024"},
        {"2024 budget.xlsx", "t_2024_budget"},
        {"sources/(!).csv", "t_"},
        {"sources/Ümsatz.csv", "msatz"},
        {"a/b.tar.csv", "b_tar"},
    };
    for (auto [path, name] : names) EXPECT_EQ(query::table_name(path), name) << path;

    TempVault v;
    v.write("sources/a/x.csv", "n\n1\n");
    v.write("sources/b/x.csv", "n\n1\n");
    v.write("attachments/x.csv", "n\n1\n");
    v.write("sources/2024.csv", "n\n1\n");
    v.write("sources/notes.txt", "not a table");
    v.write("sources/report.csv.bak", "n\n1\n");
    write_book(v.root / "sources/sales.xlsx", {{"Q1", {{0, 0, 1.0}}}, {"2024", {{0, 0, 1.0}}}});
    // This file wants the name that sheet Q1 of sales.xlsx already took for its grid of cells, so
    // it must become sales_q1_cells_2.
    v.write("sources/sales_q1_cells.csv", "n\n1\n");
    auto s = query::scan(v.root);
    ASSERT_TRUE(s) << s.error().message();
    std::vector<std::string> tables;
    for (const auto& src : s->sources) tables.push_back(src.table + (src.sheet ? "@" + *src.sheet : ""));
    // Tables follow path order, with sources/ before attachments/, and a name already taken gets
    // the next number: x, x_2, x_3. Each sheet gives two tables, one with headers and one with raw
    // cells. The .txt and .bak files give none.
    EXPECT_EQ(tables,
              (std::vector<std::string>{"t_2024", "x", "x_2", "sales_q1@Q1", "sales_q1_cells@Q1", "sales_2024@2024",
                                        "sales_2024_cells@2024", "sales_q1_cells_2", "x_3"}));
    EXPECT_EQ(s->sources[1].hash, "67923fe903cf42467181cdc260c49fc4fca3684a") << "git blob id of \"n\\n1\\n\"";
}

TEST(QueryEngine, ResultRowsAreCappedButCounted) {
    TempVault v;
    auto r = must_run(v, "SELECT * FROM range(250)");
    EXPECT_EQ(r.rows.size(), 200u);
    // Only 200 rows are kept, but row_count goes on to the end, so a reader learns how much was
    // left out.
    EXPECT_EQ(r.row_count, 250u);
    EXPECT_TRUE(r.truncated);
    // Exactly 200 rows is the edge: all are returned and nothing is marked as cut.
    r = must_run(v, "SELECT * FROM range(200)");
    EXPECT_EQ(r.row_count, 200u);
    EXPECT_FALSE(r.truncated);
    r = must_run(v, "SELECT 1 AS a WHERE false");
    // Column names come back even when no row does.
    EXPECT_EQ(columns_of(r), R"(["a"])");
    EXPECT_EQ(r.row_count, 0u);
}

TEST(QueryEngine, ValuesAsJson) {
    TempVault v;
    // The first value is too large for a 64-bit integer and becomes a string, while -5 stays a
    // number. NaN and infinity have no JSON form and become null. The timestamp lies half a second
    // before 1970, so dropping the fraction must round down: rounding towards zero would give
    // 1970-01-01 00:00:00.
    auto r = must_run(v,
                      "SELECT 170141183460469231731687303715884105727::HUGEINT AS big, -5::HUGEINT AS small, "
                      "'nan'::DOUBLE AS n, 'inf'::FLOAT AS i, 2.50::DECIMAL(5,2) AS d, DATE '2024-02-29' AS day, "
                      "TIMESTAMP '1969-12-31 23:59:59.5' AS ts, TIME '07:08:09.9' AS t, "
                      "INTERVAL 14 MONTH + INTERVAL 3 DAY + INTERVAL 90061 SECOND AS iv, [1, 2] AS l, "
                      "{'a': 'x'} AS s, NULL AS nothing, true AS yes, 'héllo' AS txt, TIMETZ '10:11:12+02:30' AS tz, "
                      "'a'::ENUM('a', 'b') AS e, 'ab'::BLOB AS b");
    // 90061 seconds are 25 hours, 1 minute and 1 second. Hours are not carried into days, nor
    // months into years. Lists, structs, enums and blobs are shown as text with their type name in
    // front.
    EXPECT_EQ(rows_of(r),
              R"([["170141183460469231731687303715884105727",-5,null,null,2.5,"2024-02-29","1969-12-31 23:59:59",)"
              R"~("07:08:09","14 months 3 days 25:01:01","LIST([1, 2])","STRUCT({'a': 'x'})",null,true,"héllo",)~"
              R"~("10:11:12+02:30","ENUM(a)","BLOB(ab)"]])~");
}

TEST(QueryEngine, WorkbookTables) {
    TempVault v;
    // Positions count from 0, so row 2 here is sheet row 3. The three spellings of "Amount" clash
    // because DuckDB ignores case in column names, and the "_row" header clashes with the added
    // column of row numbers.
    write_book(v.root / "sources/book.xlsx", {{"Report",
                                               {{0, 0, "Quarterly report"},
                                                {2, 0, "Region"},
                                                {2, 1, "Amount"},
                                                {2, 2, "amount"},
                                                {2, 3, "AMOUNT"},
                                                {2, 4, "_row"},
                                                {3, 0, "EMEA"},
                                                {3, 1, 1.0},
                                                {3, 2, 2.5},
                                                {3, 3, 3.0},
                                                {3, 4, "x"},
                                                {5, 0, "APAC"},
                                                {5, 1, 2.0},
                                                {5, 3, "n/a"}}},
                                              {"Kinds",
                                               {{0, 2, "Int"},
                                                {0, 3, "Float"},
                                                {0, 4, "Stamp"},
                                                {0, 5, "Mixed"},
                                                {0, 6, "Blank"},
                                                {0, 7, ""},
                                                {1, 2, 1.0},
                                                {1, 3, 1.0},
                                                {1, 4, 45296.0},
                                                {1, 5, 3.0},
                                                {1, 7, 5.0},
                                                {2, 2, 2.0},
                                                {2, 3, 2.5},
                                                {2, 4, 45296.5},
                                                {2, 5, "three"},
                                                {2, 7, 6.0}}},
                                              {"Only", {{0, 0, "Header"}, {0, 1, "Row"}}},
                                              {"Empty", {}}});
    // Title in row 1, headers in row 3: data from row 4; a blank row keeps the next row's number.
    auto r = must_run(v, "SELECT * FROM book_report ORDER BY _row");
    EXPECT_EQ(columns_of(r), R"(["_row","Region","Amount","amount_2","AMOUNT_3","_row_2"])");
    // One text cell turns a whole column into text: 3.0 above "n/a" comes back as "3". Empty cells
    // are null.
    EXPECT_EQ(rows_of(r), R"([[4,"EMEA",1,2.5,"3","x"],[6,"APAC",2,null,"n/a",null]])");
    r = must_run(v, "SELECT column_type FROM (DESCRIBE book_report)");
    // Whole numbers alone give BIGINT, and a single 2.5 makes the column DOUBLE.
    EXPECT_EQ(rows_of(r), R"([["INTEGER"],["VARCHAR"],["BIGINT"],["DOUBLE"],["VARCHAR"],["VARCHAR"]])");
    // The grid keeps the header text with the values below it.
    r = must_run(v, "SELECT _row, A, B FROM book_report_cells ORDER BY _row");
    // In the grid the cell values are text, so 1 becomes "1". Rows 2 and 5 are blank and are left
    // out, without shifting the numbers of the rows below.
    EXPECT_EQ(rows_of(r), R"([[1,"Quarterly report",null],[3,"Region","Amount"],[4,"EMEA","1"],[6,"APAC","2"]])");

    // A range starting in column C keeps sheet letters; kinds merge down each column.
    r = must_run(v, "SELECT column_name, column_type FROM (DESCRIBE book_kinds)");
    // A column without values falls back to VARCHAR. The column at position 7 has an empty header,
    // so it takes its sheet letter, H.
    EXPECT_EQ(rows_of(r), R"([["_row","INTEGER"],["Int","BIGINT"],["Float","DOUBLE"],["Stamp","TIMESTAMP"],)"
                          R"(["Mixed","VARCHAR"],["Blank","VARCHAR"],["H","BIGINT"]])");
    r = must_run(v, "SELECT Stamp, Mixed, Blank FROM book_kinds ORDER BY _row");
    // The fraction of a date number is the time of day: 45296.5 is noon on the day of 45296.
    EXPECT_EQ(rows_of(r), R"([["2024-01-05 00:00:00","3",null],["2024-01-05 12:00:00","three",null]])");
    r = must_run(v, "SELECT * FROM book_kinds_cells LIMIT 0");
    EXPECT_EQ(columns_of(r), R"(["_row","C","D","E","F","G","H"])");

    // A header-only sheet has no header row; an empty sheet has only _row.
    r = must_run(v, "SELECT * FROM book_only");
    EXPECT_EQ(columns_of(r), R"(["_row","A","B"])");
    EXPECT_EQ(rows_of(r), R"([[1,"Header","Row"]])");
    r = must_run(v, "SELECT * FROM book_empty");
    EXPECT_EQ(columns_of(r), R"(["_row"])");
    EXPECT_EQ(r.row_count, 0u);
    // The result still names the sheet it came from, though the sheet has no cells.
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(r.sources[0].sheet, "Empty");
}

TEST(QueryEngine, CsvTables) {
    TempVault v;
    // The apostrophe tests a path that contains SQL's own quote character, and the quoted "b,eta"
    // must stay one value.
    v.write("sources/it's here.csv", "name,amount\nalpha,1\n\"b,eta\",2.5\n");
    v.write("sources/noheader.csv", "1,2\n3,4\n");
    auto r = must_run(v, "SELECT * FROM it_s_here");
    EXPECT_EQ(columns_of(r), R"(["_row","name","amount"])");
    // The header is row 1 of the file, so data starts at _row 2. One 2.5 makes the column a
    // double, and 1 comes back as 1.0.
    EXPECT_EQ(rows_of(r), R"([[2,"alpha",1.0],[3,"b,eta",2.5]])");
    r = must_run(v, "SELECT * FROM noheader");
    // The first line is taken as the header even when it holds only numbers, which leaves one row
    // of data.
    EXPECT_EQ(rows_of(r), R"([[2,3,4]])");
    // Pattern characters in a name match that file alone.
    v.write("sources/[w]/q?.csv", "n\n5\n");
    v.write("sources/[w]/qa.csv", "n\n6\n");
    v.write("sources/w/q?.csv", "n\n7\n");
    // Read as a pattern, "[w]/q?.csv" would match the file in folder w and bring in its 7. The
    // plain sum of 5 shows that just the named file was read.
    r = must_run(v, "SELECT sum(n) FROM q");
    EXPECT_EQ(rows_of(r), "[[5]]");
}

TEST(QueryEngine, OnlyNamedTablesAreLoaded) {
    TempVault v;
    v.write("sources/good.csv", "n\n1\n");
    // Its sheets can be listed, but the sheet itself is damaged.
    const std::string wb =
        R"(<workbook xmlns:r=")" + kRelsNs + R"("><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>)";
    // Scanning needs only the workbook's list of sheets, so table broken_s exists although the
    // sheet's XML breaks off inside a tag.
    ASSERT_TRUE(
        write_package(v.root / "sources/broken.xlsx", xlsx_parts(wb, {{"a.xml", "<worksheet><sheetData><row"}})));
    // The damaged workbook doesn't get in the way, because the query doesn't name its table.
    auto r = must_run(v, "SELECT n FROM good");
    EXPECT_EQ(rows_of(r), "[[1]]");
    // Naming the damaged table makes the query fail, with a sentence that gives the file and the
    // sheet.
    auto bad = query::run(v.root, "SELECT * FROM broken_s");
    ASSERT_FALSE(bad);
    EXPECT_EQ(
        bad.error().message(),
        "sources/broken.xlsx (S) can't be read (password-protected, damaged or not a spreadsheet): a malformed tag");
    // A table that is not loaded is unknown to the database.
    bad = query::run(v.root, "SELECT * FROM nowhere");
    ASSERT_FALSE(bad);
    // The error kind tells DuckDB's own complaints from sentences written by the query code, which
    // have the kind Message.
    EXPECT_EQ(bad.error().kind(), QueryError::Kind::Database);
}

TEST(QueryEngine, LockedDown) {
    TempVault v;
    v.write("sources/t.csv", "n\n1\n");
    v.write("sources/other.txt", "not a table");
    auto s = query::scan(v.root);
    ASSERT_TRUE(s);
    // Tables are loaded while the database is opened; afterwards it must serve them without
    // reaching any other file.
    auto db = query::open(v.root, s->sources);
    ASSERT_TRUE(db) << db.error().message();
    // These go straight to fetch. check_sql would refuse COPY and ATTACH by their first word, so
    // here the database itself has to hold. The SET lines try to loosen the lock from inside, and
    // other.txt shows that being in the vault is not enough to be readable.
    const std::string refused[] = {
        "SELECT * FROM read_csv('/etc/hostname')",
        "SELECT * FROM read_text('/etc/passwd')",
        "COPY t TO '/tmp/lodex-lockdown-x.csv'",
        "ATTACH '/tmp/lodex-lockdown-x.db'",
        "SELECT * FROM read_text('" + (v.root / "sources/other.txt").string() + "')",
        "SELECT * FROM glob('" + (v.root / "*").string() + "')",
        "SET enable_external_access = true",
        "SET allowed_paths = ['/etc/passwd']",
        "SET threads = 4",
        "INSTALL httpfs",
    };
    for (const auto& sql : refused) {
        auto r = query::fetch(*db, sql);
        ASSERT_FALSE(r) << sql;
        // A file refused is a sentence of ours; the rest are DuckDB's own refusals.
        if (r.error().kind() == QueryError::Kind::Message)
            EXPECT_EQ(r.error().message(), query::kFileRefusedSentence) << sql;
        else
            EXPECT_EQ(r.error().kind(), QueryError::Kind::Database) << sql << ": " << r.error().message();
    }
    // An error alone doesn't prove that COPY left nothing behind, so the target is looked for on
    // disk.
    EXPECT_FALSE(std::filesystem::exists("/tmp/lodex-lockdown-x.csv"));
    // The refusals must not harm the open database: its loaded table still answers.
    auto ok = query::fetch(*db, "SELECT n FROM t");
    ASSERT_TRUE(ok);
    EXPECT_EQ(rows_of(*ok), "[[1]]");
}

TEST(QueryEngine, TimeLimitAndStop) {
    TempVault v;
    // A trillion rows, each of which has to pass the modulo filter, can't be counted before the
    // limits below take effect.
    const std::string slow = "SELECT count(*) FROM range(1000000000000) a WHERE a.range % 7 = 3";
    query::Limits limits;
    limits.time_limit = std::chrono::milliseconds(300);
    auto r = query::run(v.root, slow, limits);
    ASSERT_FALSE(r);
    // The message counts whole seconds, so a limit of 300 milliseconds reads as 0.
    EXPECT_EQ(r.error().message(), "the query took longer than 0 seconds and was stopped; try a simpler query");

    std::stop_source stop;
    // The pause lets the query get under way first, so the stop has to reach a running statement.
    // The thread is declared after stop and joins when it is destroyed, so stop outlives it.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    r = query::run(v.root, slow, {stop.get_token(), query::kTimeLimit});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the query was stopped because the vault tools are stopping");
    // Ten seconds bounds how long a stop request may take to end the query.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(QueryEngine, Describe) {
    TempVault v;
    v.write("sources/kpis.csv", "region,amount\nEMEA,1\n");
    v.write("sources/junk.xlsx", "not a workbook");
    write_book(v.root / "attachments/old_sales.xlsx", {{"Q1", {{0, 0, "a"}, {0, 1, "b"}, {1, 0, "x"}, {1, 1, 2.0}}}});
    auto all = query::describe(v.root, std::nullopt);
    ASSERT_TRUE(all) << all.error().message();
    // Four entries: one for the CSV, two for sheet Q1 and one for the file that can't be read.
    // Unreadable files come last, so junk.xlsx follows the attachments although it lies in
    // sources/.
    ASSERT_EQ(all->size(), 4u) << all->dump();
    // The count of rows leaves out the header, while _row in the sample keeps the file's own
    // numbering and starts at 2.
    EXPECT_EQ(common::dump_compact((*all)[0]),
              R"({"columns":[{"name":"_row","type":"INTEGER"},{"name":"region","type":"VARCHAR"},)"
              R"({"name":"amount","type":"BIGINT"}],"path":"sources/kpis.csv","rows":1,)"
              R"("sample":{"columns":["_row","region","amount"],"rows":[[2,"EMEA",1]]},"table":"kpis"})");
    EXPECT_EQ((*all)[1]["sheet"], "Q1");
    EXPECT_EQ((*all)[3]["path"], "sources/junk.xlsx");
    EXPECT_TRUE((*all)[3]["error"].get<std::string>().starts_with("can't be read"));

    auto by_path = query::describe(v.root, std::string(" sales.xlsx "));
    ASSERT_TRUE(by_path);
    // The name is trimmed and may match part of a path: "sales.xlsx" finds old_sales.xlsx and
    // returns both tables of its sheet.
    EXPECT_EQ(by_path->size(), 2u);
    auto blank = query::describe(v.root, std::string("  "));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->size(), 3u) << "every table, but no unreadable entries";
    auto unknown = query::describe(v.root, std::string("sa\"les"));
    ASSERT_FALSE(unknown);
    // A quote in the asked name is escaped in the message, and the list of available names leaves
    // out files that can't be read.
    EXPECT_EQ(unknown.error().message(), R"(no table "sa\"les"; available: kpis, old_sales_q1, old_sales_q1_cells)");
}

// A table's hash is its file's content as the query read it, however quickly the file was
// rewritten in place to the same size.
TEST(QueryEngine, HashesFollowTheFileThroughQuickRewrites) {
    TempVault v;
    struct Case {
        const char* content;
        const char* hash;  // git hash-object
    };
    // The three texts have the same length, and the last one repeats the first. A hash remembered
    // by size, or by a coarse file time, would come back stale on the second or third turn.
    const Case cases[] = {
        {"a\n1\n", "38c94da49473ad9ff172c45d5caff133fb8ca53f"},
        {"a\n2\n", "e9395445a3a5653629c61c1b0c489595136fa91c"},
        {"a\n1\n", "38c94da49473ad9ff172c45d5caff133fb8ca53f"},
    };
    // The file has to exist before the loop, because a stream opened with both in and out doesn't
    // create one.
    v.write("sources/t.csv", cases[0].content);
    for (const auto& c : cases) {
        // Without trunc the bytes are overwritten in place, so the file keeps its identity and
        // size. The unnamed stream closes at the end of the statement, before the query reads the
        // file.
        std::ofstream(v.root / "sources/t.csv", std::ios::in | std::ios::out | std::ios::binary) << c.content;
        auto r = query::run(v.root, "SELECT a FROM t");
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(r->sources.size(), 1u);
        EXPECT_EQ(r->sources[0].hash, c.hash) << c.content;
    }
}
