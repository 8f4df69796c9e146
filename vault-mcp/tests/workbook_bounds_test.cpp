// Small workbooks that expand to gigabytes (one long shared string in many cells, runs of
// repeated spaces in repeated cells): every tool answers with a sentence naming the file, in
// bounded memory, and the derived copy stays small.
#include <gtest/gtest.h>

#include "sheet_files.hpp"
#include "temp_vault.hpp"
#include "test_support/peak.hpp"
#include "vault_mcp/documents.hpp"
#include "vault_mcp/query.hpp"
#include "vault_mcp/tools.hpp"

using namespace vault_mcp;
using common::ojson;

namespace {

const std::string kWorkbook =
    R"(<workbook xmlns:r=")" + kRelsNs + R"("><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>)";

// `cells` cells, 100 to a row, all showing the one shared string of `text_bytes` bytes.
bool write_shared_string_xlsx(const std::filesystem::path& path, std::size_t cells, std::size_t text_bytes) {
    std::string row = "<row>";
    for (int c = 0; c < 100; ++c) row += R"(<c t="s"><v>0</v></c>)";
    row += "</row>";
    std::string sheet = "<worksheet><sheetData>";
    for (std::size_t r = 0; r < cells / 100; ++r) sheet += row;
    sheet += "</sheetData></worksheet>";
    const std::string sst = "<sst><si><t>" + std::string(text_bytes, 'x') + "</t></si></sst>";
    return write_package(path, xlsx_parts(kWorkbook, {{"a.xml", sheet}}, sst));
}

// A cell of `runs` runs of 1024 spaces, repeated across 100 columns and down 100 rows.
bool write_spaces_ods(const std::filesystem::path& path, std::size_t runs) {
    std::string text;
    for (std::size_t i = 0; i < runs; ++i) text += R"(<text:s text:c="1024"/>)";
    const std::string table =
        R"(<table:table table:name="S"><table:table-row table:number-rows-repeated="100">)"
        R"(<table:table-cell table:number-columns-repeated="100" office:value-type="string"><text:p>a)" +
        text + "b</text:p></table:table-cell></table:table-row></table:table>";
    return write_package(path, {{"content.xml", ods_content(table)}});
}

// One row of `cells` distinct cells, each of `runs` runs of 1024 spaces.
bool write_spaces_row_ods(const std::filesystem::path& path, std::size_t cells, std::size_t runs) {
    std::string text;
    for (std::size_t i = 0; i < runs; ++i) text += R"(<text:s text:c="1024"/>)";
    std::string table = R"(<table:table table:name="S"><table:table-row>)";
    for (std::size_t c = 0; c < cells; ++c)
        table += R"(<table:table-cell office:value-type="string"><text:p>a)" + text + "b</text:p></table:table-cell>";
    table += "</table:table-row></table:table>";
    return write_package(path, {{"content.xml", ods_content(table)}});
}

}  // namespace

TEST(WorkbookBounds, AmplifyingWorkbooksAnswerASentenceInBoundedMemory) {
    TempVault v;
    std::filesystem::create_directories(v.root / "sources");
    ASSERT_TRUE(write_shared_string_xlsx(v.root / "sources/shared.xlsx", 20000, 100 * 1024));
    EXPECT_LT(std::filesystem::file_size(v.root / "sources/shared.xlsx"), 8 * 1024u);
    ASSERT_TRUE(write_spaces_ods(v.root / "sources/spaces.ods", 6000));
    EXPECT_LT(std::filesystem::file_size(v.root / "sources/spaces.ods"), 200 * 1024u);
    // About 1.5 GB of spaces in one row: the budget is charged cell by cell, not at the row's end.
    ASSERT_TRUE(write_spaces_row_ods(v.root / "sources/row.ods", 250, 6000));
    EXPECT_LT(std::filesystem::file_size(v.root / "sources/row.ods"), 1024 * 1024u);
    const std::string too_big =
        "expands to more than 128 MB of cell text (text repeated across cells counts each time), the most that is "
        "read from one workbook at once";

    struct Case {
        const char* path;
        const char* table;
    };
    const Case cases[] = {
        {"sources/shared.xlsx", "shared_s"}, {"sources/spaces.ods", "spaces_s"}, {"sources/row.ods", "row_s"}};
    for (const auto& c : cases) {
        const std::string named = std::string(c.path) + " (S) " + too_big;
        const std::string file = std::filesystem::path(c.path).filename().string();
        auto run = test_support::run_measured(
            [&](std::string& report) {
                auto log = std::make_shared<SharedQueryLog>();
                log->log = QueryLog::open(v.root);
                VaultTools tools(v.root, log, std::make_shared<TurnTopicsCell>(), std::nullopt,
                                 std::make_shared<PixabayKeyCell>(), std::make_shared<ObserverCell>());
                auto call = [&](const char* tool, const ojson& args) {
                    auto r = tools.call(tool, args);
                    return r ? *r : ToolReply{"the call failed", true};
                };
                auto query = call("query_table", {{"sql", std::string("SELECT count(*) FROM ") + c.table}});
                if (!query.is_error || query.text != named) return report += "query_table: " + query.text, 2;
                // The description answers for the file in an entry of its own.
                auto described = call("describe_table", {{"table", c.table}});
                if (described.is_error ||
                    described.text != common::dump_compact(common::json::array({unreadable_workbook(named, c.path)})))
                    return report += "describe_table: " + described.text, 3;
                auto read = call("read_document", {{"path", c.path}});
                if (read.is_error || read.text.find(file + " " + too_big) == std::string::npos)
                    return report += "read_document: " + read.text.substr(0, 2000), 4;
                return 0;
            },
            4096, std::chrono::seconds(120));
        RecordProperty("peak_mb", std::to_string(run.peak_mb));
        ASSERT_TRUE(run.finished) << c.path << ": " << run.describe();
        EXPECT_EQ(run.exit_code, 0) << c.path << ": " << run.describe();
        if (test_support::peak_measurable()) {
            EXPECT_LT(run.peak_mb, 1024u) << c.path << ": " << run.describe();
        }
        std::error_code ec;
        const auto copy = v.root / ".vault/derived" / (std::string(c.path) + ".md");
        ASSERT_TRUE(std::filesystem::exists(copy)) << c.path;
        EXPECT_LT(std::filesystem::file_size(copy, ec), 64u << 20) << c.path;
    }
}

// Just within the bound: 120 MB of shared text loads, into both tables, in bounded memory; the
// derived copy shows the first rows with each cell cut short.
TEST(WorkbookBounds, AWorkbookWithinTheBoundStillLoads) {
    TempVault v;
    std::filesystem::create_directories(v.root / "sources");
    ASSERT_TRUE(write_shared_string_xlsx(v.root / "sources/wide.xlsx", 1200, 100 * 1024));
    auto run = test_support::run_measured([&](std::string& report) {
        auto result =
            query::run(v.root, "SELECT (SELECT count(*) FROM wide_s), count(*), max(length(A)) FROM wide_s_cells");
        if (!result) return report += result.error().message(), 2;
        report += common::dump_compact(ojson(result->rows));
        if (result->rows != std::vector<std::vector<ojson>>{{11, 12, 100 * 1024}}) return 3;
        auto read = documents::read_document(v.root, std::nullopt, "sources/wide.xlsx", std::nullopt);
        if (!read || read->find("more rows. Query the sheet with query_table.") == std::string::npos)
            return report += read ? read->substr(0, 2000) : read.error(), 4;
        return 0;
    });
    RecordProperty("peak_mb", std::to_string(run.peak_mb));
    ASSERT_TRUE(run.finished) << run.describe();
    EXPECT_EQ(run.exit_code, 0) << run.describe();
    if (test_support::peak_measurable()) {
        EXPECT_LT(run.peak_mb, 1024u) << run.describe();
    }
    std::error_code ec;
    EXPECT_LT(std::filesystem::file_size(v.root / ".vault/derived/sources/wide.xlsx.md", ec), 2u << 20);
}

// One budget for the call across workbooks: two of 70 MB each fit alone but not together; a
// query naming both answers the sentence for the one past the budget, and the description
// answers for that file in its own entry.
TEST(WorkbookBounds, OneBudgetIsChargedAcrossEveryWorkbookOfTheCall) {
    TempVault v;
    std::filesystem::create_directories(v.root / "sources");
    for (const char* name : {"sources/one.xlsx", "sources/two.xlsx"})
        ASSERT_TRUE(write_shared_string_xlsx(v.root / name, 700, 100 * 1024));
    const std::string past =
        "sources/two.xlsx (S) expands to more than 128 MB of cell text (text repeated across cells counts each "
        "time), the most that is read from one workbook at once";
    auto run = test_support::run_measured([&](std::string& report) {
        auto alone = query::run(v.root, "SELECT count(*) FROM two_s");
        if (!alone) return report += alone.error().message(), 2;
        auto both = query::run(v.root, "SELECT (SELECT count(*) FROM one_s) + (SELECT count(*) FROM two_s)");
        if (both || both.error().message() != past)
            return report += both ? common::dump_compact(ojson(both->rows)) : both.error().message(), 3;
        auto described = query::describe(v.root, std::nullopt);
        if (!described) return report += described.error().message(), 4;
        report += described->dump().substr(0, 2000);
        if (described->size() != 3 || (*described)[0]["table"] != "one_s" ||
            (*described)[1]["table"] != "one_s_cells" ||
            (*described)[2] != common::json{{"error", past}, {"path", "sources/two.xlsx"}})
            return 5;
        return 0;
    });
    RecordProperty("peak_mb", std::to_string(run.peak_mb));
    ASSERT_TRUE(run.finished) << run.describe();
    EXPECT_EQ(run.exit_code, 0) << run.describe();
}

// Sheets go into the database one at a time: a query naming six sheets of a million numbers
// each holds one sheet's cells at a time, not all six (about 400 MB here, most of it the
// database's own; holding every sheet's cells until the database was ready took about 680 MB).
TEST(WorkbookBounds, SheetsLoadOneAtATime) {
    TempVault v;
    std::filesystem::create_directories(v.root / "sources");
    std::string row = "<row>";
    for (int c = 0; c < 1000; ++c) row += "<c><v>1</v></c>";
    row += "</row>";
    std::string sheet = "<worksheet><sheetData>";
    for (int r = 0; r < 1000; ++r) sheet += row;
    sheet += "</sheetData></worksheet>";
    std::string workbook = R"(<workbook xmlns:r=")" + kRelsNs + R"("><sheets>)";
    std::map<std::string, std::string> sheets;
    std::string sql = "SELECT 0";
    for (int i = 1; i <= 6; ++i) {
        const std::string n = std::to_string(i);
        workbook += R"(<sheet name="S)" + n + R"(" r:id="rId)" + n + R"("/>)";
        sheets["s" + n + ".xml"] = sheet;
        sql += " + (SELECT count(*) FROM six_s" + n + ")";
    }
    workbook += "</sheets></workbook>";
    ASSERT_TRUE(write_package(v.root / "sources/six.xlsx", xlsx_parts(workbook, sheets)));
    auto run = test_support::run_measured([&](std::string& report) {
        auto result = query::run(v.root, sql);
        if (!result) return report += result.error().message(), 2;
        report += common::dump_compact(ojson(result->rows));
        return result->rows == std::vector<std::vector<ojson>>{{6000}} ? 0 : 3;
    });
    RecordProperty("peak_mb", std::to_string(run.peak_mb));
    ASSERT_TRUE(run.finished) << run.describe();
    EXPECT_EQ(run.exit_code, 0) << run.describe();
    if (test_support::peak_measurable()) {
        EXPECT_LT(run.peak_mb, 520u) << run.describe();
    }
}
