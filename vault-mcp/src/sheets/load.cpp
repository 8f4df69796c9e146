/*
 * Builds a new database table from a range in three passes: it settles the column names, merges
 * the kinds seen in each column into one SQL type, then appends the rows in bulk. The header row,
 * when one is found, decides both the names and where the data starts, so the later passes begin
 * just below it. The table is created before the appender opens, because an appender needs an
 * existing table. DuckDB's error messages belong to its result or appender, so each is copied out
 * before that object is destroyed.
 */
#include "load.hpp"

#include <fmt/format.h>

#include <set>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace vault_mcp::sheets {

namespace {

constexpr std::size_t kHeaderSearchRows = 10;

bool plain_text(const Cell& c) { return c.type == CellType::Text && kind(c) == KindText; }

}  // namespace

// Takes the first row that is filled enough and holds nothing but plain text; empty cells don't
// count against it. A sparse title line or a row with a number in it is passed over and the search
// moves on.
long header_row(const Range& range) {
    const std::size_t width = range.width;
    const std::size_t height = range.height();
    if (width == 0) return -1;
    // Half the width rounded up, but at least two cells once there are two columns: width 1 needs
    // 1, widths 2 and 3 need 2, width 5 needs 3.
    const std::size_t threshold = std::max(width - width / 2, std::min<std::size_t>(width, 2));
    for (std::size_t r = 0; r < height && r < kHeaderSearchRows; ++r) {
        std::size_t filled = 0;
        bool all_text = true;
        for (std::size_t c = 0; c < width; ++c) {
            const Cell& cell = range.at(r, c);
            if (kind(cell) == KindEmpty) continue;
            ++filled;
            if (!plain_text(cell)) all_text = false;
        }
        // A matching row with nothing below it counts as data, or the table would have names and
        // no rows.
        if (filled >= threshold && all_text) return r + 1 == height ? -1 : static_cast<long>(r);
    }
    return -1;
}

std::expected<void, std::string> load(duckdb_connection connection, std::string_view table, const Range& range,
                                      bool cells) {
    const std::size_t width = range.width;
    const std::size_t height = range.height();
    const long header = cells ? -1 : header_row(range);

    std::vector<std::string> names;
    names.reserve(width);
    // DuckDB matches column names without regard to case, so names are compared in lower case:
    // "Name" then "name" become "Name" and "name_2". Starting with "_row" turns a header of that
    // name into "_row_2", clear of the row number column.
    std::set<std::string> taken{"_row"};
    for (std::size_t c = 0; c < width; ++c) {
        // The sheet's own letter is the fallback for a column whose header cell is not plain text.
        // It goes through the same duplicate check: if an earlier header reads "B", a blank header
        // over column B becomes "B_2".
        std::string name = letter(range.first_col + static_cast<std::uint32_t>(c));
        if (header >= 0) {
            const Cell& h = range.at(static_cast<std::size_t>(header), c);
            if (plain_text(h)) name = common::utf8::lossy(common::text::trim_white(h.text));
            std::string candidate = name;
            for (int n = 2; taken.contains(common::text::ascii_lower(candidate)); ++n)
                candidate = fmt::format("{}_{}", name, n);
            name = std::move(candidate);
            taken.insert(common::text::ascii_lower(name));
        }
        names.push_back(std::move(name));
    }

    const std::size_t first_data = header >= 0 ? static_cast<std::size_t>(header) + 1 : 0;
    // Merging starts below the header, whose text would otherwise count towards the type of a
    // number column. A column with no filled cell stays KindEmpty.
    std::vector<int> kinds(width, KindEmpty);
    for (std::size_t r = first_data; r < height; ++r)
        for (std::size_t c = 0; c < width; ++c) kinds[c] = merge_kinds(kinds[c], kind(range.at(r, c)));

    std::string create = fmt::format("CREATE TABLE {} (_row INTEGER", quote(table));
    for (std::size_t c = 0; c < width; ++c) create += fmt::format(", {} {}", quote(names[c]), type_name(kinds[c]));
    create += ")";
    duckdb_result result;
    if (duckdb_query(connection, create.c_str(), &result) == DuckDBError) {
        std::string error = duckdb_result_error(&result);
        duckdb_destroy_result(&result);
        return std::unexpected(error);
    }
    duckdb_destroy_result(&result);

    duckdb_appender appender = nullptr;
    // The C interface needs a terminated string, which a string_view doesn't promise.
    const std::string table_name(table);
    if (duckdb_appender_create(connection, nullptr, table_name.c_str(), &appender) == DuckDBError) {
        // A failed create may still leave an appender that holds the message and has to be
        // destroyed.
        std::string error = appender ? duckdb_appender_error(appender) : "the table can't be filled";
        duckdb_appender_destroy(&appender);
        return std::unexpected(error);
    }
    auto fail = [&]() -> std::expected<void, std::string> {
        const char* e = duckdb_appender_error(appender);
        std::string error = e ? e : "the table can't be filled";
        duckdb_appender_destroy(&appender);
        return std::unexpected(error);
    };
    for (std::size_t r = first_data; r < height; ++r) {
        bool any = false;
        // Blank rows are left out, so _row can jump from one stored row to the next.
        for (std::size_t c = 0; c < width && !any; ++c) any = kind(range.at(r, c)) != KindEmpty;
        if (!any) continue;
        // Counts from 1 and from the top of the sheet, not of the range: first_row 2 and r 3 store
        // 6.
        if (duckdb_append_int32(appender, static_cast<std::int32_t>(range.first_row + r + 1)) == DuckDBError)
            return fail();
        for (std::size_t c = 0; c < width; ++c) {
            const Value v = value(range.at(r, c), kinds[c]);
            duckdb_state st;
            // A string in a column of any other type falls through to the last branch and is
            // stored as NULL. Each pass of this loop must append exactly one value, in the order
            // of CREATE TABLE, or the row can't be ended.
            const bool text_column = kinds[c] == KindText || kinds[c] == KindEmpty;
            if (const auto* b = std::get_if<bool>(&v))
                st = duckdb_append_bool(appender, *b);
            else if (const auto* i = std::get_if<std::int64_t>(&v))
                st = duckdb_append_int64(appender, *i);
            else if (const auto* d = std::get_if<double>(&v))
                st = duckdb_append_double(appender, *d);
            else if (const auto* day = std::get_if<Date>(&v))
                st = duckdb_append_date(appender, duckdb_date{day->days});
            else if (const auto* ts = std::get_if<Timestamp>(&v))
                st = duckdb_append_timestamp(appender, duckdb_timestamp{ts->micros});
            else if (const auto* s = std::get_if<std::string>(&v); s && text_column) {
                // Text from a damaged file may not be UTF-8, which the database refuses.
                if (common::utf8::valid(*s)) {
                    st = duckdb_append_varchar_length(appender, s->data(), s->size());
                } else {
                    const std::string fixed = common::utf8::lossy(*s);
                    st = duckdb_append_varchar_length(appender, fixed.data(), fixed.size());
                }
            } else
                st = duckdb_append_null(appender);
            if (st == DuckDBError) return fail();
        }
        if (duckdb_appender_end_row(appender) == DuckDBError) return fail();
    }
    // Appended rows are buffered, so a write error may first show here; flushing before the
    // destroy lets its text reach the caller.
    if (duckdb_appender_flush(appender) == DuckDBError) return fail();
    duckdb_appender_destroy(&appender);
    return {};
}

}  // namespace vault_mcp::sheets
