/*
 * Loads CSV files and workbook sheets into an in-memory DuckDB database, runs a statement on it
 * and turns the rows into size-bounded JSON. open_with does the loading, with an opener that turns
 * paths into descriptors; fetch then passes the result's values through json_value, which falls
 * back on render for types JSON lacks. Database::Impl holds the connection and a watchdog thread,
 * which at the time limit or the server's stop records the reason in `fired` and interrupts
 * DuckDB. From then on check and error report that reason instead of DuckDB's text. External
 * access is locked only after loading, which needs it.
 */
#include "database.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>

#include "../civil_date.hpp"
#include "../sheets/load.hpp"
#include "../vault_fs.hpp"
#include "common/utf8.hpp"
#include "vault_mcp/sheets.hpp"

namespace vault_mcp::query {

namespace {

using common::ojson;

// ---- dates and times ----

std::string date_text(std::int64_t days) {
    // DuckDB counts days from 1970-01-01, so 0 is that date and negative counts are earlier ones.
    const auto c = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}", c.y, c.m, c.d);
}

std::string time_text(std::int64_t seconds) {
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// Division rounding towards minus infinity, where C++ rounds towards zero. For -1 / 86400 the
// quotient is 0 with remainder -1; the signs differ, so the result is -1. Times before 1970 need
// this to land on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// `per_second` is the number of units of `value` in a second. Both divisions round down, so the
// time of day is never negative: -1 microsecond becomes second -1, day -1 and second 86399 of it,
// giving "1969-12-31 23:59:59". Fractions of a second are dropped.
std::string timestamp_text(std::int64_t value, std::int64_t per_second) {
    const std::int64_t secs = floor_div(value, per_second);
    const std::int64_t days = floor_div(secs, 86400);
    return date_text(days) + " " + time_text(secs - days * 86400);
}

// Months, days and the time part stay apart, as DuckDB stores them, because a month has no fixed
// number of days. Hours are not carried into days either: 90,000 seconds read "25:00:00".
std::string interval_text(const duckdb_interval& iv) {
    const std::int64_t nanos = iv.micros * 1000;
    const std::int64_t hours = nanos / 3'600'000'000'000;
    const std::int64_t rest = nanos % 3'600'000'000'000;
    const std::int64_t minutes = rest / 60'000'000'000;
    const std::int64_t seconds = rest % 60'000'000'000 / 1'000'000'000;
    return fmt::format("{} months {} days {:02}:{:02}:{:02}", iv.months, iv.days, hours, minutes, seconds);
}

// Joins the two 64-bit halves and peels off decimal digits from the right, since the standard
// formatting has no 128-bit integers. With upper = -1 and lower = 2^64 - 5 the value is -5 and the
// text "-5".
std::string hugeint_text(duckdb_hugeint h) {
    __int128 v = (static_cast<__int128>(h.upper) << 64) | h.lower;
    const bool negative = v < 0;
    // Negated as unsigned, because the lowest value, -2^127, has no positive counterpart in the
    // signed type.
    unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    // A do loop, so that zero still yields one digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    } while (u);
    return negative ? "-" + digits : digits;
}

std::string uhugeint_text(duckdb_uhugeint h) {
    unsigned __int128 u = (static_cast<unsigned __int128>(h.upper) << 64) | h.lower;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    } while (u);
    return digits;
}

// The exact text of a decimal's unscaled value and scale.
std::string decimal_text(std::string digits, unsigned scale) {
    bool negative = !digits.empty() && digits[0] == '-';
    if (negative) digits.erase(0, 1);
    if (scale > 0) {
        // Pads so that at least one digit stands before the point. Digits "5" with scale 2 get 2 -
        // 1 + 1 = 2 zeros, "005", and then the point, "0.05". The sign was taken off above so that
        // the zeros don't land in front of it.
        if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
        digits.insert(digits.size() - scale, ".");
    }
    return negative ? "-" + digits : digits;
}

// The view points into the vector's own memory (short strings are stored inside the entry itself),
// so it must not be used after the chunk is destroyed.
std::string_view string_at(duckdb_vector vec, idx_t row) {
    auto* s = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vec)) + row;
    return {duckdb_string_t_data(s), duckdb_string_t_length(*s)};
}

// T must be the type DuckDB physically stores for the column, as nothing checks it here. A NULL
// row's slot holds no meaningful value, so callers test valid() first.
template <class T>
T at(duckdb_vector vec, idx_t row) {
    return static_cast<T*>(duckdb_vector_get_data(vec))[row];
}

// Owns a logical type handed out by DuckDB and destroys it at the end of the scope. It can't be
// copied, since two owners would destroy the same handle twice.
struct Type {
    duckdb_logical_type t;
    explicit Type(duckdb_logical_type t) : t(t) {}
    ~Type() { duckdb_destroy_logical_type(&t); }
    Type(const Type&) = delete;
};

// The name json_value puts in front of the diagnostic text of a value that has no JSON form, as in
// "LIST([1, 2])".
std::string type_label(duckdb_type id) {
    switch (id) {
        case DUCKDB_TYPE_LIST:
            return "LIST";
        case DUCKDB_TYPE_ARRAY:
            return "ARRAY";
        case DUCKDB_TYPE_STRUCT:
            return "STRUCT";
        case DUCKDB_TYPE_MAP:
            return "MAP";
        case DUCKDB_TYPE_UNION:
            return "UNION";
        case DUCKDB_TYPE_ENUM:
            return "ENUM";
        case DUCKDB_TYPE_BLOB:
            return "BLOB";
        case DUCKDB_TYPE_UHUGEINT:
            return "UHUGEINT";
        case DUCKDB_TYPE_BIT:
            return "BIT";
        case DUCKDB_TYPE_BIGNUM:
            return "BIGNUM";
        default:
            return fmt::format("TYPE{}", static_cast<int>(id));
    }
}

bool valid(duckdb_vector vec, idx_t row) {
    uint64_t* validity = duckdb_vector_get_validity(vec);
    // DuckDB gives no validity mask at all when a vector has no NULLs, so a null pointer means
    // that the row is valid.
    return !validity || duckdb_validity_row_is_valid(validity, row);
}

// Declared ahead because render and render_item call each other for nested values.
std::string render(duckdb_vector vec, duckdb_logical_type type, idx_t row, int depth);

// A diagnostic text stops growing a little past what a result keeps of a value: a list can hold
// millions of items.
bool text_full(const std::string& out) { return out.size() > kMaxCellBytes; }

// At most a little more than a result keeps of a value, never cutting a character.
std::string_view head(std::string_view bytes) {
    if (bytes.size() <= kMaxCellBytes + 1) return bytes;
    // One byte past what a cell keeps, so that a cut string inside a nested value still makes the
    // whole text too long for a cell, and cell_text then marks it as cut.
    std::size_t end = kMaxCellBytes + 1;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
    return bytes.substr(0, end);
}

// A value inside a diagnostic text: strings quoted, NULL spelled out.
std::string render_item(duckdb_vector vec, duckdb_logical_type type, idx_t row, int depth) {
    // Tested before the quoting below, so that a missing value reads NULL and the text "NULL"
    // reads 'NULL'.
    if (!valid(vec, row)) return "NULL";
    const duckdb_type id = duckdb_get_type_id(type);
    std::string text = render(vec, type, row, depth);
    if (id == DUCKDB_TYPE_VARCHAR || id == DUCKDB_TYPE_DATE || id == DUCKDB_TYPE_TIMESTAMP || id == DUCKDB_TYPE_ENUM ||
        id == DUCKDB_TYPE_UUID)
        return "'" + text + "'";
    return text;
}

// The text of any value, nested ones included (depth is bounded by the query's own types).
std::string render(duckdb_vector vec, duckdb_logical_type type, idx_t row, int depth) {
    if (!valid(vec, row)) return "NULL";
    switch (duckdb_get_type_id(type)) {
        case DUCKDB_TYPE_BOOLEAN:
            return at<bool>(vec, row) ? "true" : "false";
        case DUCKDB_TYPE_TINYINT:
            return std::to_string(at<int8_t>(vec, row));
        case DUCKDB_TYPE_SMALLINT:
            return std::to_string(at<int16_t>(vec, row));
        case DUCKDB_TYPE_INTEGER:
            return std::to_string(at<int32_t>(vec, row));
        case DUCKDB_TYPE_BIGINT:
            return std::to_string(at<int64_t>(vec, row));
        case DUCKDB_TYPE_UTINYINT:
            return std::to_string(at<uint8_t>(vec, row));
        case DUCKDB_TYPE_USMALLINT:
            return std::to_string(at<uint16_t>(vec, row));
        case DUCKDB_TYPE_UINTEGER:
            return std::to_string(at<uint32_t>(vec, row));
        case DUCKDB_TYPE_UBIGINT:
            return std::to_string(at<uint64_t>(vec, row));
        case DUCKDB_TYPE_HUGEINT:
            return hugeint_text(at<duckdb_hugeint>(vec, row));
        case DUCKDB_TYPE_UHUGEINT:
            return uhugeint_text(at<duckdb_uhugeint>(vec, row));
        case DUCKDB_TYPE_FLOAT:
            return fmt::format("{}", at<float>(vec, row));
        case DUCKDB_TYPE_DOUBLE:
            return fmt::format("{}", at<double>(vec, row));
        case DUCKDB_TYPE_DATE:
            return date_text(at<duckdb_date>(vec, row).days);
        case DUCKDB_TYPE_TIME:
            return time_text(at<duckdb_time>(vec, row).micros / 1'000'000);
        case DUCKDB_TYPE_TIME_NS:
            return time_text(at<int64_t>(vec, row) / 1'000'000'000);
        case DUCKDB_TYPE_TIME_TZ: {
            // The value is packed into 64 bits, the time together with its offset; DuckDB's helper
            // takes it apart.
            const auto t = duckdb_from_time_tz(at<duckdb_time_tz>(vec, row));
            const int offset = t.offset;
            // The sign is written by itself and the parts come from the absolute offset: -19800
            // seconds give "-05:30", where dividing the negative number would put a sign on both
            // parts.
            return fmt::format("{:02}:{:02}:{:02}{}{:02}:{:02}", t.time.hour, t.time.min, t.time.sec,
                               offset < 0 ? '-' : '+', std::abs(offset) / 3600, std::abs(offset) / 60 % 60);
        }
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_TZ:
            return timestamp_text(at<int64_t>(vec, row), 1'000'000);
        case DUCKDB_TYPE_TIMESTAMP_S:
            return timestamp_text(at<int64_t>(vec, row), 1);
        case DUCKDB_TYPE_TIMESTAMP_MS:
            return timestamp_text(at<int64_t>(vec, row), 1000);
        case DUCKDB_TYPE_TIMESTAMP_NS:
            return timestamp_text(at<int64_t>(vec, row), 1'000'000'000);
        case DUCKDB_TYPE_INTERVAL:
            return interval_text(at<duckdb_interval>(vec, row));
        case DUCKDB_TYPE_VARCHAR:
            return common::utf8::lossy(head(string_at(vec, row)));
        case DUCKDB_TYPE_DECIMAL: {
            const unsigned scale = duckdb_decimal_scale(type);
            std::string digits;
            // A decimal is stored as an integer without its point, in a width that depends on its
            // precision: 12.34 as DECIMAL(4,2) is the 16-bit 1234. Reading another width would
            // pick up neighbouring rows.
            switch (duckdb_decimal_internal_type(type)) {
                case DUCKDB_TYPE_SMALLINT:
                    digits = std::to_string(at<int16_t>(vec, row));
                    break;
                case DUCKDB_TYPE_INTEGER:
                    digits = std::to_string(at<int32_t>(vec, row));
                    break;
                case DUCKDB_TYPE_BIGINT:
                    digits = std::to_string(at<int64_t>(vec, row));
                    break;
                default:
                    digits = hugeint_text(at<duckdb_hugeint>(vec, row));
                    break;
            }
            return decimal_text(digits, scale);
        }
        case DUCKDB_TYPE_UUID: {
            auto h = at<duckdb_hugeint>(vec, row);
            // DuckDB keeps a UUID as a signed 128-bit number with the top bit flipped, so that
            // signed comparison sorts UUIDs like their text. Flipping it again restores the first
            // hex digit.
            const std::uint64_t upper = static_cast<std::uint64_t>(h.upper) ^ (1ull << 63);
            const std::string hex = fmt::format("{:016x}{:016x}", upper, h.lower);
            return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
                   hex.substr(20);
        }
        case DUCKDB_TYPE_ENUM: {
            std::uint64_t index = 0;
            // An enum row holds an index into the type's dictionary, in the smallest unsigned
            // width that fits the dictionary's size.
            switch (duckdb_enum_internal_type(type)) {
                case DUCKDB_TYPE_UTINYINT:
                    index = at<uint8_t>(vec, row);
                    break;
                case DUCKDB_TYPE_USMALLINT:
                    index = at<uint16_t>(vec, row);
                    break;
                default:
                    index = at<uint32_t>(vec, row);
                    break;
            }
            char* v = duckdb_enum_dictionary_value(type, index);
            std::string out = v ? v : "";
            // The dictionary text is a copy made for the caller, so it is taken into a string
            // first and then freed.
            duckdb_free(v);
            return out;
        }
        case DUCKDB_TYPE_BLOB:
        case DUCKDB_TYPE_BIT:
        case DUCKDB_TYPE_BIGNUM: {
            std::string out;
            for (unsigned char c : string_at(vec, row)) {
                if (text_full(out)) break;
                // Printable ASCII stays as it is and other bytes become hex escapes. The backslash
                // is escaped too, so an escape in the output can't be confused with the same
                // characters in the data: the bytes 41 00 5C give "A\x00\x5C".
                if (c >= 0x20 && c < 0x7f && c != '\\')
                    out += static_cast<char>(c);
                else
                    out += fmt::format("\\x{:02X}", c);
            }
            return out;
        }
        case DUCKDB_TYPE_LIST:
        case DUCKDB_TYPE_MAP: {
            const bool map = duckdb_get_type_id(type) == DUCKDB_TYPE_MAP;
            // The rows of a list vector share one child vector, and the entry says which part
            // belongs to this row: offset 4 and length 3 mean child rows 4, 5 and 6.
            auto entry = at<duckdb_list_entry>(vec, row);
            duckdb_vector child = duckdb_list_vector_get_child(vec);
            Type child_type(duckdb_list_type_child_type(type));
            std::string out = map ? "{" : "[";
            for (idx_t i = 0; i < entry.length && !text_full(out); ++i) {
                if (i) out += ", ";
                if (map) {
                    // A map is stored as a list of structs with the key as child 0 and the value
                    // as child 1, so both are read at the same child row.
                    Type kt(duckdb_struct_type_child_type(child_type.t, 0));
                    Type vt(duckdb_struct_type_child_type(child_type.t, 1));
                    out += render_item(duckdb_struct_vector_get_child(child, 0), kt.t, entry.offset + i, depth + 1) +
                           "=" +
                           render_item(duckdb_struct_vector_get_child(child, 1), vt.t, entry.offset + i, depth + 1);
                } else {
                    out += render_item(child, child_type.t, entry.offset + i, depth + 1);
                }
            }
            return out + (map ? "}" : "]");
        }
        case DUCKDB_TYPE_ARRAY: {
            const idx_t size = duckdb_array_type_array_size(type);
            duckdb_vector child = duckdb_array_vector_get_child(vec);
            Type child_type(duckdb_array_type_child_type(type));
            std::string out = "[";
            for (idx_t i = 0; i < size && !text_full(out); ++i) {
                if (i) out += ", ";
                // Arrays have a fixed size and store no offsets: with size 3, row 2 owns the child
                // rows 6, 7 and 8.
                out += render_item(child, child_type.t, row * size + i, depth + 1);
            }
            return out + "]";
        }
        case DUCKDB_TYPE_STRUCT:
        case DUCKDB_TYPE_UNION: {
            const bool is_union = duckdb_get_type_id(type) == DUCKDB_TYPE_UNION;
            const idx_t n = duckdb_struct_type_child_count(type);
            std::string out = is_union ? "" : "{";
            // A union is a struct whose first child is the tag of the member that holds the value.
            idx_t only = 0;
            // The stored tag counts members from 0, while child 0 is the tag itself, hence the +
            // 1: tag 0 means child 1.
            if (is_union && n > 0) only = at<uint8_t>(duckdb_struct_vector_get_child(vec, 0), row) + 1;
            bool first = true;
            // A struct's children run in step with the struct, so they are read at the same `row`.
            // For a union the loop starts past the tag and skips the members that don't hold the
            // value.
            for (idx_t i = is_union ? 1 : 0; i < n && !text_full(out); ++i) {
                if (is_union && i != only) continue;
                char* name = duckdb_struct_type_child_name(type, i);
                Type ct(duckdb_struct_type_child_type(type, i));
                if (!first) out += ", ";
                first = false;
                out += fmt::format("'{}': ", name ? name : "");
                // The name is allocated for the caller and must be freed with DuckDB's own
                // function; fmt::format above has already copied it.
                duckdb_free(name);
                out += render_item(duckdb_struct_vector_get_child(vec, i), ct.t, row, depth + 1);
            }
            return out + (is_union ? "" : "}");
        }
        default:
            return "?";
    }
}

// A text value as the result carries it: at most kMaxCellBytes (never cutting a character),
// then a mark saying how long the whole value was, when that is known (a diagnostic text of a
// nested value is not made whole).
std::string cell_text(std::string_view bytes, bool whole = true) {
    if (bytes.size() <= kMaxCellBytes) return common::utf8::lossy(bytes);
    // bytes[end] is the first byte left out. If it is a UTF-8 continuation byte (10xxxxxx) the cut
    // would split a character, so the loop steps back to that character's first byte and leaves it
    // out whole. A three-byte character that starts one byte before the limit is therefore dropped
    // entirely.
    std::size_t end = kMaxCellBytes;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
    return fmt::format("{}{}", common::utf8::lossy(bytes.substr(0, end)), whole ? cut_mark(bytes.size()) : cut_mark());
}

// The JSON form of one value: numbers and booleans stay native, dates, times and UUIDs become
// plain text, and the remaining types become a labelled diagnostic text. The results of strings
// and nested values are cut to the cell size.
ojson json_value(duckdb_vector vec, duckdb_logical_type type, idx_t row) {
    if (!valid(vec, row)) return nullptr;
    const duckdb_type id = duckdb_get_type_id(type);
    switch (id) {
        case DUCKDB_TYPE_BOOLEAN:
            return at<bool>(vec, row);
        case DUCKDB_TYPE_TINYINT:
            return at<int8_t>(vec, row);
        case DUCKDB_TYPE_SMALLINT:
            return at<int16_t>(vec, row);
        case DUCKDB_TYPE_INTEGER:
            return at<int32_t>(vec, row);
        case DUCKDB_TYPE_BIGINT:
            return at<int64_t>(vec, row);
        case DUCKDB_TYPE_UTINYINT:
            return at<uint8_t>(vec, row);
        case DUCKDB_TYPE_USMALLINT:
            return at<uint16_t>(vec, row);
        case DUCKDB_TYPE_UINTEGER:
            return at<uint32_t>(vec, row);
        case DUCKDB_TYPE_UBIGINT:
            return at<uint64_t>(vec, row);
        case DUCKDB_TYPE_HUGEINT: {
            auto h = at<duckdb_hugeint>(vec, row);
            // DuckDB's sum over integers yields a HUGEINT, so small values are common here and
            // should stay numbers. The value fits in 64 bits when the upper half merely repeats
            // the sign of the lower one: -1 has upper = -1 and lower = 2^64 - 1, and the cast
            // gives -1. 2^63 has upper = 0 but a lower half above INT64_MAX, so it goes out as
            // text.
            if ((h.upper == 0 && h.lower <= static_cast<std::uint64_t>(INT64_MAX)) ||
                (h.upper == -1 && h.lower > static_cast<std::uint64_t>(INT64_MAX)))
                return static_cast<std::int64_t>(h.lower);
            return hugeint_text(h);
        }
        case DUCKDB_TYPE_FLOAT:
        case DUCKDB_TYPE_DOUBLE: {
            const double d = id == DUCKDB_TYPE_FLOAT ? static_cast<double>(at<float>(vec, row)) : at<double>(vec, row);
            // JSON has no NaN or infinity, so these become null, which a reader can't tell from an
            // SQL NULL.
            if (!std::isfinite(d)) return nullptr;
            return d;
        }
        case DUCKDB_TYPE_DECIMAL: {
            const std::string text = render(vec, type, row, 0);
            char* end = nullptr;
            const double d = std::strtod(text.c_str(), &end);
            // The exact text is returned if strtod stops before its end, as it does under a locale
            // whose decimal point is not a dot. Otherwise the number is the nearest double, so a
            // decimal with very many digits is rounded.
            if (end == text.c_str() || *end != '\0') return text;
            return d;
        }
        case DUCKDB_TYPE_DATE:
        case DUCKDB_TYPE_TIME:
        case DUCKDB_TYPE_TIME_NS:
        case DUCKDB_TYPE_TIME_TZ:
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_TZ:
        case DUCKDB_TYPE_TIMESTAMP_S:
        case DUCKDB_TYPE_TIMESTAMP_MS:
        case DUCKDB_TYPE_TIMESTAMP_NS:
        case DUCKDB_TYPE_INTERVAL:
        case DUCKDB_TYPE_UUID:
            return render(vec, type, row, 0);
        case DUCKDB_TYPE_VARCHAR:
            // Cut before it is copied: a value can run to gigabytes.
            return cell_text(string_at(vec, row));
        default:
            // Passed as not whole because render stops early on long values: the text's length
            // says nothing about the value's full length.
            return cell_text(type_label(id) + "(" + render(vec, type, row, 0) + ")", false);
    }
}

// A text as an SQL string literal.
std::string sql_string(std::string_view text) {
    // Quotes inside the text are doubled, which is how SQL escapes them: O'Hara becomes 'O''Hara'.
    // The surrounding quotes are part of what is returned.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The CSV tables' data, apart from the views that number its rows.
constexpr std::string_view kLoadedSchema = "_loaded";
// A CSV file is read on up to this many threads (the statement then runs on one).
constexpr unsigned kMaxLoadThreads = 8;

// The single count a statement of ours selects.
std::expected<std::int64_t, QueryError> fetch_count(Database::Impl& db, const std::string& sql) {
    // The caller's SQL must yield at least one row, whose first column is read. The result is
    // destroyed on both paths, since DuckDB requires that even for a failed query, and the error
    // text is copied first because it belongs to the result.
    duckdb_result result;
    if (duckdb_query(db.con, sql.c_str(), &result) == DuckDBError) {
        const char* e = duckdb_result_error(&result);
        std::string text = e ? e : "the statement failed";
        duckdb_destroy_result(&result);
        return std::unexpected(db.error(std::move(text)));
    }
    const std::int64_t n = duckdb_value_int64(&result, 0, 0);
    duckdb_destroy_result(&result);
    return n;
}

}  // namespace

std::expected<common::nofollow::Fd, QueryError> open_listed(int root, const std::string& rel) {
    auto fd = common::nofollow::open_regular(root, rel);
    // Ownership of the descriptor passes to the caller, and it closes when that Fd is dropped.
    if (fd) return std::move(*fd);
    // A refusal is a sentence of its own; a failure of the system reads as any file error.
    if (fd.error().category() == common::nofollow::category())
        return std::unexpected(QueryError::message(vault_fs::open_failure(rel, fd.error())));
    return std::unexpected(QueryError::file(vault_fs::open_failure(rel, fd.error())));
}

std::string memory_sentence() {
    return fmt::format("the query needed more memory than the {} a query may use and was stopped; try a simpler query",
                       kQueryMemoryText);
}

// Turns DuckDB's error text into what the agent sees. Memory and permission errors are replaced by
// fixed sentences; in other texts, descriptor paths are replaced by the vault paths they stand
// for, looked up in `names` as pairs of descriptor path and vault path.
QueryError database_error(std::string text, const std::vector<std::pair<std::string, std::string>>& names) {
    if (text.find("Out of Memory") != std::string::npos || text.find("bad_alloc") != std::string::npos)
        return QueryError::message(memory_sentence());
    if (text.starts_with("Permission Error")) return QueryError::message(std::string(kFileRefusedSentence));
    // A descriptor's name means nothing to the agent, and the number is the process's own.
    std::string out;
    std::size_t i = 0;
    // Each round copies the text up to the next descriptor path, writes its replacement and goes
    // on behind it. `i` moves at least past the prefix, so the loop ends even when no digits
    // follow.
    while (i < text.size()) {
        std::size_t at = std::string::npos, prefix = 0;
        for (std::string_view p : {"/proc/self/fd/", "/dev/fd/"}) {
            const auto f = text.find(p, i);
            // Keeps the earlier of the two matches. npos is the largest value, so a prefix that
            // isn't found never wins.
            if (f < at) at = f, prefix = p.size();
        }
        if (at == std::string::npos) break;
        std::size_t end = at + prefix;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        out.append(text, i, at - i);
        // Both spellings are looked up under the /proc one, the form `names` is compared in:
        // "/dev/fd/7" in the text finds the entry for "/proc/self/fd/7". A descriptor with no
        // entry gets the general phrase instead of its number.
        const std::string name = "/proc/self/fd/" + text.substr(at + prefix, end - at - prefix);
        auto known = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; });
        out += known != names.end() ? known->second : "a file the query may not read";
        i = end;
    }
    out.append(text, i);
    return QueryError::database(std::move(out));
}

std::string time_limit_sentence(std::chrono::milliseconds limit) {
    // Whole seconds, rounded down: a limit of 2500 ms reads "2 seconds".
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return fmt::format("the query took longer than {} seconds and was stopped; try a simpler query", s);
}

// The special members are defined here, where Impl is a complete type, as unique_ptr needs to
// delete it. Moving a Database hands over the pointer and leaves the Impl where it is, so the
// watchdog's `this` stays valid.
Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Database::Impl::~Impl() {
    // The watchdog goes first because it calls duckdb_interrupt on `con`, which must not be
    // disconnected under it. It was never started when opening failed early, hence the test. The
    // null checks below serve the same half-opened state, and the connection goes before its
    // database.
    if (watchdog.joinable()) {
        watchdog.request_stop();
        watchdog.join();
    }
    if (con) duckdb_disconnect(&con);
    if (db) duckdb_close(&db);
}

// Starts the clock for everything that follows on this database, loading included, not for a
// single statement. `limit` is set before the thread starts and is kept for the wording of the
// error.
void Database::Impl::watch(const Limits& limits) {
    limit = limits.time_limit;
    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
    watchdog = std::jthread([this, deadline, outer = limits.stop](std::stop_token own) {
        std::mutex mu;
        std::condition_variable_any cv;
        // Woken by the database being dropped (own) or by the server's stop (outer). The
        // callback is made before the lock so that it is removed after the lock is released.
        std::stop_callback on_outer(outer, [&] {
            // If the server has already stopped, this callback runs at once on the watchdog's own
            // thread, inside the constructor; it would deadlock if `mu` were already held there.
            std::lock_guard l(mu);
            cv.notify_all();
        });
        std::unique_lock lock(mu);
        cv.wait_until(lock, own, deadline, [&] { return outer.stop_requested(); });
        // Tested first: a database being dropped has neither run out of time nor been stopped.
        // Past this line the wait ended by the deadline or by the server's stop, and the stop wins
        // if both hold.
        if (own.stop_requested()) return;
        // Set before the first interrupt, so that a statement failing because of it finds the
        // reason in error().
        fired = outer.stop_requested() ? Fired::Stopped : Fired::TimeLimit;
        // A statement that starts just after an interrupt would not see it: repeat until dropped.
        while (!own.stop_requested()) {
            duckdb_interrupt(con);
            // Pauses 20 ms between interrupts, but wakes at once when the database is dropped, so
            // the destructor's join doesn't have to sit out the pause.
            cv.wait_for(lock, own, std::chrono::milliseconds(20), [] { return false; });
        }
    });
}

// Once the watchdog has fired, a failure is most likely its interrupt, so its reason replaces
// whatever DuckDB said. `fired` isn't set back to No in this code, so the reason holds for every
// later call.
QueryError Database::Impl::error(std::string duckdb_text) const {
    switch (fired.load()) {
        case Fired::TimeLimit:
            return QueryError::message(time_limit_sentence(limit));
        case Fired::Stopped:
            return QueryError::message(std::string(kStoppedSentence));
        case Fired::No:
            break;
    }
    return database_error(std::move(duckdb_text), names);
}

// For the steps between statements: an interrupt reaches only a running statement, so other work
// has to ask here. The empty text is never shown, as error() uses it only while nothing has fired.
std::expected<void, QueryError> Database::Impl::check() const {
    if (fired.load() != Fired::No) return std::unexpected(error({}));
    return {};
}

// Runs one or more statements separated by semicolons and throws their results away. Nothing is
// started once the watchdog has fired.
std::expected<void, QueryError> Database::Impl::execute(const std::string& sql) {
    if (auto c = check(); !c) return c;
    duckdb_result result;
    if (duckdb_query(con, sql.c_str(), &result) == DuckDBError) {
        const char* e = duckdb_result_error(&result);
        std::string text = e ? e : "the statement failed";
        duckdb_destroy_result(&result);
        return std::unexpected(error(std::move(text)));
    }
    duckdb_destroy_result(&result);
    return {};
}

std::expected<Database, QueryError> open_with(const std::vector<Source>& sources, const Limits& limits,
                                              const Opener& opener, const Load& how) {
    // Owns the connection from the start, so the early returns below disconnect and close whatever
    // has been opened so far.
    auto impl = std::make_unique<Database::Impl>();
    char* open_error = nullptr;
    // One thread: no worker thread exists to escape a confinement that starts later (those that
    // read a CSV file start after it, and end with the reading).
    duckdb_config config = nullptr;
    if (duckdb_create_config(&config) == DuckDBError)
        return std::unexpected(QueryError::database("the database can't be opened"));
    duckdb_set_config(config, "threads", "1");
    const bool opened = duckdb_open_ext(":memory:", &impl->db, config, &open_error) != DuckDBError;
    // The config is needed only for opening and is destroyed whether that worked or not.
    duckdb_destroy_config(&config);
    if (!opened) {
        std::string text = open_error ? open_error : "the database can't be opened";
        duckdb_free(open_error);
        return std::unexpected(QueryError::database(text));
    }
    if (duckdb_connect(impl->db, &impl->con) == DuckDBError)
        return std::unexpected(QueryError::database("the database can't be opened"));
    // No spilling to a temporary folder (it would land in the working directory): a query
    // past the memory limit fails instead.
    if (auto r = impl->execute(fmt::format("SET autoinstall_known_extensions = false; "
                                           "SET autoload_known_extensions = false; SET memory_limit = '{}'; "
                                           "SET temp_directory = '';",
                                           kMemoryLimit));
        !r)
        return std::unexpected(r.error());
    // DuckDB reads the system's limits (cgroups) as it opens; the files are confined after that.
    if (how.confine_to_files && !how.confine_to_files())
        return std::unexpected(QueryError::message(std::string(kNotConfinedSentence)));
    // Started after the files are confined, because a new thread inherits the Landlock rules of
    // the thread that creates it, while a thread already running would stay outside them.
    impl->watch(limits);

    // Each file is opened once, as listed, and every reader is handed that descriptor's name:
    // what DuckDB and the workbook readers read is the file that was checked, whatever has
    // been put in its place since.
    std::map<std::string, std::string> opened_names;
    // Opens a file at its first use and remembers its name, so several sheets of a workbook share
    // one descriptor. The entry in `names` lets error texts show the vault path instead.
    auto name_of = [&](const std::string& rel) -> std::expected<std::string, QueryError> {
        if (auto it = opened_names.find(rel); it != opened_names.end()) return it->second;
        auto fd = opener(rel);
        if (!fd) return std::unexpected(fd.error());
        std::string name = common::nofollow::fd_path(*fd);
        impl->names.emplace_back(name, rel);
        return opened_names[rel] = std::move(name);
    };

    // Failed opens are kept as well, so that a further table from the same workbook gets the same
    // error without the file being opened again.
    std::map<std::string, std::expected<sheets::Workbook, std::string>> books;
    // One sheet's range at a time: it is dropped once the sheet's last table is loaded.
    std::optional<sheets::Range> range;
    // Loads the table of one source: a file without a sheet is read by DuckDB as CSV, and a sheet
    // goes through the workbook reader and sheets::load. It relies on `range` being empty or
    // holding exactly this source's sheet.
    auto load_one = [&](std::size_t i) -> std::expected<void, QueryError> {
        const Source& s = sources[i];
        if (auto c = impl->check(); !c) return c;
        auto file = name_of(s.path);
        if (!file) return std::unexpected(file.error());
        if (!s.sheet) {
            // The first line is always taken as the header, which is why data rows are numbered
            // from 2 below.
            const std::string read = fmt::format("read_csv({}, header = true, auto_detect = true)", sql_string(*file));
            // A view (for statements of our own) reads the file when the statement runs.
            if (how.views)
                return impl->execute(
                    fmt::format("CREATE VIEW \"{}\" AS SELECT CAST(row_number() OVER () + 1 AS "
                                "INTEGER) AS _row, * FROM {}",
                                s.table, read));
            // Else it is read whole before the lockdown, so that afterwards no path is readable at
            // all; on several threads, in order, and numbered by its row ids (a window would read
            // it on one thread), unless a column of the file takes that name. The threads end
            // with the reading: a workbook read next may fork (xls), and the statement runs on one.
            auto created = impl->execute(fmt::format(
                "SET threads = {}; CREATE SCHEMA IF NOT EXISTS {}; CREATE TABLE {}.\"{}\" AS SELECT * FROM {}",
                std::clamp(std::thread::hardware_concurrency(), 1u, kMaxLoadThreads), kLoadedSchema, kLoadedSchema,
                s.table, read));
            // Runs before `created` is looked at, so that a failed CSV that gets skipped doesn't
            // leave several threads for the files after it. The reading's own error is still the
            // one reported first.
            auto one = impl->execute("SET threads = 1");
            if (!created) return created;
            if (!one) return one;
            // A column called rowid, in any letter case, would hide DuckDB's row id, and the
            // numbering would then be computed from the file's data.
            auto named = fetch_count(*impl, fmt::format("SELECT count(*) FROM duckdb_columns() WHERE schema_name = "
                                                        "'{}' AND table_name = {} AND lower(column_name) = 'rowid'",
                                                        kLoadedSchema, sql_string(s.table)));
            if (!named) return std::unexpected(named.error());
            // Both forms give the row's number in the file with the header as row 1: rowid starts
            // at 0 and row_number() at 1, so the first data row is 2 either way.
            const char* row = *named ? "row_number() OVER () + 1" : "rowid + 2";
            return impl->execute(
                fmt::format("CREATE VIEW \"{}\" AS SELECT CAST({} AS INTEGER) AS _row, * FROM {}.\"{}\"", s.table, row,
                            kLoadedSchema, s.table));
        }
        auto book = books.find(s.path);
        if (book == books.end()) book = books.emplace(s.path, sheets::open(*file, s.path)).first;
        if (!book->second)
            return std::unexpected(
                QueryError::message(fmt::format("{} ({}) {}", s.path, *s.sheet, book->second.error())));
        if (!range) {
            auto read = book->second->range(*s.sheet);
            if (!read) {
                const std::string why = book->second->text_spent() ? read.error() : sheets::unreadable(read.error());
                return std::unexpected(QueryError::message(fmt::format("{} ({}) {}", s.path, *s.sheet, why)));
            }
            range = std::move(*read);
        }
        // Reading a workbook doesn't run inside DuckDB, so no interrupt can end it; a limit that
        // passed meanwhile is noticed here, before the table is filled.
        if (auto c = impl->check(); !c) return c;
        auto loaded = sheets::load(impl->con, s.table, *range, s.cells);
        if (!loaded) return std::unexpected(impl->error(loaded.error()));
        // The range is kept only if the very next source is the same sheet. Tables of one sheet
        // should therefore stand next to each other in `sources`; otherwise the sheet is read
        // again.
        const bool again = i + 1 < sources.size() && sources[i + 1].path == s.path && sources[i + 1].sheet == s.sheet;
        if (!again) range.reset();
        return {};
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto loaded = load_one(i);
        if (loaded) continue;
        // A failure can leave the range of the failed sheet behind. Without this the next source
        // would be filled from it instead of from its own sheet.
        range.reset();
        // A failure is passed over only if the caller gave a skip_file and it agrees. Once the
        // watchdog has fired it isn't asked at all, since the call as a whole is over then.
        if (!how.skip_file || !impl->check() || !how.skip_file(sources[i], loaded.error()))
            return std::unexpected(loaded.error());
        // The rest of the file's tables are left out with it.
        while (i + 1 < sources.size() && sources[i + 1].path == sources[i].path) ++i;
    }
    // Views read their files when the statement runs, so the lockdown below, which ends file
    // access, would break them.
    if (how.views) return Database(std::move(impl));
    if (how.confine && !how.confine()) return std::unexpected(QueryError::message(std::string(kNotConfinedSentence)));
    // Nothing is readable by path from here on: the allowed list stays empty.
    if (auto r = impl->execute("SET enable_external_access = false; SET lock_configuration = true;"); !r)
        return std::unexpected(r.error());
    return Database(std::move(impl));
}

std::expected<Database, QueryError> open(const std::filesystem::path& root, const std::vector<Source>& sources,
                                         const Limits& limits) {
    auto root_fd = common::nofollow::open_root(root);
    if (!root_fd) return std::unexpected(QueryError::file(root_fd.error()));
    std::vector<common::nofollow::Fd> files;
    // Growing the vector moves the Fd objects, but the descriptor numbers already handed out stay
    // the same, so returning a plain int is enough.
    auto opener = [&](const std::string& rel) -> std::expected<int, QueryError> {
        auto fd = open_listed(root_fd->get(), rel);
        if (!fd) return std::unexpected(fd.error());
        files.push_back(std::move(*fd));
        return files.back().get();
    };
    auto db = open_with(sources, limits, opener, {});
    if (!db) return std::unexpected(db.error());
    // The descriptors have to outlive this function, as a view opens its file by descriptor name
    // when it is queried. As a member of Impl they are closed only after its destructor has
    // disconnected and closed the database.
    db->impl().files = std::move(files);
    return db;
}

// Runs the statement and collects its first rows, up to the limits on rows and bytes, while
// counting all of them. Any failure, even after rows have been read, returns an error and no rows.
std::expected<QueryResult, QueryError> fetch(Database& database, std::string_view statement) {
    auto& db = database.impl();
    if (auto c = db.check(); !c) return std::unexpected(c.error());
    const std::string sql(statement);
    duckdb_prepared_statement prepared = nullptr;
    if (duckdb_prepare(db.con, sql.c_str(), &prepared) == DuckDBError) {
        const char* e = duckdb_prepare_error(prepared);
        std::string text = e ? e : "the statement can't be prepared";
        // Needed after a failed prepare too, and only once the message has been copied, because
        // the statement owns it.
        duckdb_destroy_prepare(&prepared);
        return std::unexpected(db.error(std::move(text)));
    }
    duckdb_result result;
    // Streaming makes the rows as they are fetched instead of holding the whole result in memory.
    // The price is that an error can still turn up halfway through the fetching.
    const bool failed = duckdb_execute_prepared_streaming(prepared, &result) == DuckDBError;
    duckdb_destroy_prepare(&prepared);
    // Copies the message, destroys the result and builds the error, so a caller must return
    // straight away and not touch `result` again.
    auto result_error = [&]() {
        const char* e = duckdb_result_error(&result);
        std::string text = e ? e : "the statement failed";
        duckdb_destroy_result(&result);
        return std::unexpected(db.error(std::move(text)));
    };
    if (failed) return result_error();

    QueryResult out;
    const idx_t ncols = duckdb_column_count(&result);
    std::vector<duckdb_logical_type> types;
    std::size_t bytes = 0;
    for (idx_t c = 0; c < ncols; ++c) {
        const char* name = duckdb_column_name(&result, c);
        out.columns.push_back(cell_text(name ? name : ""));
        // `bytes` estimates the size of the JSON: a name counts 3 more for its two quotes and a
        // comma.
        bytes += out.columns.back().size() + 3;
        types.push_back(duckdb_column_logical_type(&result, c));
    }
    // Rows are kept while they fit the result's size; once one does not, the rest are only
    // counted, so that the rows kept are always the first ones.
    bool full = false;
    // The logical types belong to this function, not to the result, and are destroyed once no more
    // values are read.
    auto drop_types = [&] {
        for (auto& t : types) duckdb_destroy_logical_type(&t);
    };
    for (;;) {
        duckdb_data_chunk chunk = duckdb_fetch_chunk(result);
        // No chunk means either the end of the rows or an error; the error test after the loop
        // tells them apart.
        if (!chunk) break;
        const idx_t n = duckdb_data_chunk_get_size(chunk);
        for (idx_t r = 0; r < n && !full && out.rows.size() < kMaxResultRows; ++r) {
            std::vector<ojson> row;
            row.reserve(ncols);
            // 2 for the row's brackets, and 1 per value for a comma. The row [1,"ab"] counts 2 +
            // (1 + 1) + (4 + 1) = 9, its 8 characters and the comma after it.
            std::size_t row_bytes = 2;
            for (idx_t c = 0; c < ncols && !full; ++c) {
                row.push_back(json_value(duckdb_data_chunk_get_vector(chunk, c), types[c], r));
                row_bytes += row.back().dump().size() + 1;
                full = bytes + row_bytes > kMaxResultBytes;
            }
            // The half-built row is dropped, so rows are kept whole or not at all. `full` stays
            // set, and a smaller row that would still fit is not added after a gap.
            if (full) break;
            bytes += row_bytes;
            out.rows.push_back(std::move(row));
        }
        // Counts the whole chunk, including the rows not kept, so row_count is the statement's
        // full number of rows.
        out.row_count += n;
        duckdb_destroy_data_chunk(&chunk);
    }
    drop_types();
    // Must come before the result is destroyed, as it reads the result's own error.
    if (duckdb_result_error(&result)) return result_error();
    duckdb_destroy_result(&result);
    // The time may have run out during the last rows without DuckDB reporting an error; the call
    // then still ends with the limit's message.
    if (auto c = db.check(); !c) return std::unexpected(c.error());
    // True when the row limit or the byte limit left something out; an empty result gives 0 < 0
    // and is not truncated.
    out.truncated = out.rows.size() < out.row_count;
    return out;
}

}  // namespace vault_mcp::query
