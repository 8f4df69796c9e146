// lodex-dev sheet and load: the spreadsheet reader's cell grid, and the tables a vault file
// becomes.
#include "args.hpp"
#include "common/json.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "vault_mcp/query.hpp"
#include "vault_mcp/sheets.hpp"

namespace {
using namespace lodex_dev;
using common::ojson;

// The worksheet names, then per sheet its range and one line per row that holds a cell:
// {"row":N,"cells":{"A":[kind,"text"],...}}.
int sheet(const Args& a) {
    auto parsed = parse_args(a, {.usage = "usage: sheet FILE [SHEET]", .min_positionals = 1, .max_positionals = 2});
    if (!parsed) return parsed.error();
    const Args& args = parsed->positionals;
    auto book = vault_mcp::sheets::open(args[0]);
    if (!book) return fail(book.error());
    auto names = book->worksheet_names();
    print_json(ojson{{"sheets", names}});
    if (args.size() == 2) names = {args[1]};
    for (const auto& name : names) {
        auto range = book->range(name);
        if (!range) return fail(vault_mcp::sheets::unreadable(range.error()));
        print_json(ojson{{"sheet", name},
                         {"first_row", range->first_row + 1},
                         {"first_col", vault_mcp::sheets::letter(range->first_col)},
                         {"width", range->width},
                         {"height", range->height()}});
        for (std::size_t r = 0; r < range->height(); ++r) {
            ojson cells = ojson::object();
            for (std::size_t c = 0; c < range->width; ++c) {
                const auto& cell = range->at(r, c);
                if (cell.type == vault_mcp::sheets::CellType::Empty) continue;
                cells[vault_mcp::sheets::letter(range->first_col + static_cast<std::uint32_t>(c))] =
                    ojson::array({vault_mcp::sheets::kind(cell), vault_mcp::sheets::text(cell)});
            }
            if (!cells.empty()) print_json(ojson{{"row", range->first_row + r + 1}, {"cells", std::move(cells)}});
        }
    }
    return 0;
}

// Every table of the vault file PATH: its CREATE TABLE statement and its first rows.
int load(const Args& a) {
    auto parsed = parse_args(a, exactly(2, "usage: load ROOT PATH"));
    if (!parsed) return parsed.error();
    const Args& args = parsed->positionals;
    auto scan = vault_mcp::query::scan(args[0]);
    if (!scan) return fail(scan.error().message());
    std::vector<vault_mcp::Source> chosen;
    for (const auto& s : scan->sources)
        if (s.path == args[1]) chosen.push_back(s);
    for (const auto& u : scan->unreadable)
        if (u["path"] == args[1]) return fail(args[1] + " " + u["error"].get<std::string>());
    if (chosen.empty()) return fail("no table comes from " + args[1]);
    auto db = vault_mcp::query::open(args[0], chosen);
    if (!db) return fail(db.error().message());
    for (const auto& s : chosen) {
        auto create = vault_mcp::query::fetch(
            *db, "SELECT sql FROM duckdb_tables() WHERE table_name = '" + s.table +
                     "' UNION ALL SELECT sql FROM duckdb_views() WHERE view_name = '" + s.table + "'");
        if (!create) return fail(create.error().message());
        auto rows = vault_mcp::query::fetch(
            *db, "SELECT * FROM " + vault_mcp::sheets::quote(s.table) + " ORDER BY _row LIMIT 10");
        if (!rows) return fail(rows.error().message());
        ojson out = vault_mcp::to_json(s);
        out["create"] = create->rows.empty() ? ojson(nullptr) : create->rows[0][0];
        out["columns"] = rows->columns;
        ojson list = ojson::array();
        for (const auto& r : rows->rows) list.push_back(ojson(r));
        out["rows"] = std::move(list);
        print_json(out);
    }
    return 0;
}

const Register r1("sheet", "sheet FILE [SHEET]", sheet);
const Register r2("load", "load ROOT PATH", load);

}  // namespace
