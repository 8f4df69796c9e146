#include "database.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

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
    const auto c = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}", c.y, c.m, c.d);
}

std::string time_text(std::int64_t seconds) {
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::string timestamp_text(std::int64_t value, std::int64_t per_second) {
    const std::int64_t secs = floor_div(value, per_second);
    const std::int64_t days = floor_div(secs, 86400);
    return date_text(days) + " " + time_text(secs - days * 86400);
}

std::string interval_text(const duckdb_interval& iv) {
    const std::int64_t nanos = iv.micros * 1000;
    const std::int64_t hours = nanos / 3'600'000'000'000;
    const std::int64_t rest = nanos % 3'600'000'000'000;
    const std::int64_t minutes = rest / 60'000'000'000;
    const std::int64_t seconds = rest % 60'000'000'000 / 1'000'000'000;
    return fmt::format("{} months {} days {:02}:{:02}:{:02}", iv.months, iv.days, hours, minutes, seconds);
}

std::string hugeint_text(duckdb_hugeint h) {
    __int128 v = (static_cast<__int128>(h.upper) << 64) | h.lower;
    const bool negative = v < 0;
    unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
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
        if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
        digits.insert(digits.size() - scale, ".");
    }
    return negative ? "-" + digits : digits;
}

std::string_view string_at(duckdb_vector vec, idx_t row) {
    auto* s = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vec)) + row;
    return {duckdb_string_t_data(s), duckdb_string_t_length(*s)};
}

template <class T>
T at(duckdb_vector vec, idx_t row) {
    return static_cast<T*>(duckdb_vector_get_data(vec))[row];
}

struct Type {
    duckdb_logical_type t;
    explicit Type(duckdb_logical_type t) : t(t) {}
    ~Type() { duckdb_destroy_logical_type(&t); }
    Type(const Type&) = delete;
};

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
    return !validity || duckdb_validity_row_is_valid(validity, row);
}

std::string render(duckdb_vector vec, duckdb_logical_type type, idx_t row, int depth);

// A value inside a diagnostic text: strings quoted, NULL spelled out.
std::string render_item(duckdb_vector vec, duckdb_logical_type type, idx_t row, int depth) {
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
            const auto t = duckdb_from_time_tz(at<duckdb_time_tz>(vec, row));
            const int offset = t.offset;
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
            return common::utf8::lossy(string_at(vec, row));
        case DUCKDB_TYPE_DECIMAL: {
            const unsigned scale = duckdb_decimal_scale(type);
            std::string digits;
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
            const std::uint64_t upper = static_cast<std::uint64_t>(h.upper) ^ (1ull << 63);
            const std::string hex = fmt::format("{:016x}{:016x}", upper, h.lower);
            return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
                   hex.substr(20);
        }
        case DUCKDB_TYPE_ENUM: {
            std::uint64_t index = 0;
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
            duckdb_free(v);
            return out;
        }
        case DUCKDB_TYPE_BLOB:
        case DUCKDB_TYPE_BIT:
        case DUCKDB_TYPE_BIGNUM: {
            std::string out;
            for (unsigned char c : string_at(vec, row)) {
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
            auto entry = at<duckdb_list_entry>(vec, row);
            duckdb_vector child = duckdb_list_vector_get_child(vec);
            Type child_type(duckdb_list_type_child_type(type));
            std::string out = map ? "{" : "[";
            for (idx_t i = 0; i < entry.length; ++i) {
                if (i) out += ", ";
                if (map) {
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
            for (idx_t i = 0; i < size; ++i) {
                if (i) out += ", ";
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
            if (is_union && n > 0) only = at<uint8_t>(duckdb_struct_vector_get_child(vec, 0), row) + 1;
            bool first = true;
            for (idx_t i = is_union ? 1 : 0; i < n; ++i) {
                if (is_union && i != only) continue;
                char* name = duckdb_struct_type_child_name(type, i);
                Type ct(duckdb_struct_type_child_type(type, i));
                if (!first) out += ", ";
                first = false;
                out += fmt::format("'{}': ", name ? name : "");
                duckdb_free(name);
                out += render_item(duckdb_struct_vector_get_child(vec, i), ct.t, row, depth + 1);
            }
            return out + (is_union ? "" : "}");
        }
        default:
            return "?";
    }
}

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
            if ((h.upper == 0 && h.lower <= static_cast<std::uint64_t>(INT64_MAX)) ||
                (h.upper == -1 && h.lower > static_cast<std::uint64_t>(INT64_MAX)))
                return static_cast<std::int64_t>(h.lower);
            return hugeint_text(h);
        }
        case DUCKDB_TYPE_FLOAT:
        case DUCKDB_TYPE_DOUBLE: {
            const double d = id == DUCKDB_TYPE_FLOAT ? static_cast<double>(at<float>(vec, row)) : at<double>(vec, row);
            if (!std::isfinite(d)) return nullptr;
            return d;
        }
        case DUCKDB_TYPE_DECIMAL: {
            const std::string text = render(vec, type, row, 0);
            char* end = nullptr;
            const double d = std::strtod(text.c_str(), &end);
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
        case DUCKDB_TYPE_VARCHAR:
        case DUCKDB_TYPE_UUID:
            return render(vec, type, row, 0);
        default:
            return type_label(id) + "(" + render(vec, type, row, 0) + ")";
    }
}

// A text as an SQL string literal.
std::string sql_string(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace

std::expected<common::nofollow::Fd, QueryError> open_listed(int root, const std::string& rel) {
    auto fd = common::nofollow::open_regular(root, rel);
    if (fd) return std::move(*fd);
    // A refusal is a sentence of its own; a failure of the system reads as any file error.
    if (fd.error().category() == common::nofollow::category())
        return std::unexpected(QueryError::message(vault_fs::open_failure(rel, fd.error())));
    return std::unexpected(QueryError::file(vault_fs::open_failure(rel, fd.error())));
}

std::string time_limit_sentence(std::chrono::milliseconds limit) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return fmt::format("the query took longer than {} seconds and was stopped; try a simpler query", s);
}

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Database::Impl::~Impl() {
    if (watchdog.joinable()) {
        watchdog.request_stop();
        watchdog.join();
    }
    if (con) duckdb_disconnect(&con);
    if (db) duckdb_close(&db);
}

void Database::Impl::watch(const Limits& limits) {
    limit = limits.time_limit;
    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
    watchdog = std::jthread([this, deadline, outer = limits.stop](std::stop_token own) {
        std::mutex mu;
        std::condition_variable_any cv;
        // Woken by the database being dropped (own) or by the server's stop (outer). The
        // callback is made before the lock so that it is removed after the lock is released.
        std::stop_callback on_outer(outer, [&] {
            std::lock_guard l(mu);
            cv.notify_all();
        });
        std::unique_lock lock(mu);
        cv.wait_until(lock, own, deadline, [&] { return outer.stop_requested(); });
        if (own.stop_requested()) return;
        fired = outer.stop_requested() ? Fired::Stopped : Fired::TimeLimit;
        // A statement that starts just after an interrupt would not see it: repeat until dropped.
        while (!own.stop_requested()) {
            duckdb_interrupt(con);
            cv.wait_for(lock, own, std::chrono::milliseconds(20), [] { return false; });
        }
    });
}

QueryError Database::Impl::error(std::string duckdb_text) const {
    switch (fired.load()) {
        case Fired::TimeLimit:
            return QueryError::message(time_limit_sentence(limit));
        case Fired::Stopped:
            return QueryError::message(std::string(kStoppedSentence));
        case Fired::No:
            break;
    }
    return QueryError::database(std::move(duckdb_text));
}

std::expected<void, QueryError> Database::Impl::check() const {
    if (fired.load() != Fired::No) return std::unexpected(error({}));
    return {};
}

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

std::expected<Database, QueryError> open(const std::filesystem::path& root, const std::vector<Source>& sources,
                                         const Limits& limits) {
    auto impl = std::make_unique<Database::Impl>();
    char* open_error = nullptr;
    if (duckdb_open_ext(":memory:", &impl->db, nullptr, &open_error) == DuckDBError) {
        std::string text = open_error ? open_error : "the database can't be opened";
        duckdb_free(open_error);
        return std::unexpected(QueryError::database(text));
    }
    if (duckdb_connect(impl->db, &impl->con) == DuckDBError)
        return std::unexpected(QueryError::database("the database can't be opened"));
    impl->watch(limits);
    // No spilling to a temporary folder (it would land in the working directory): a query
    // past the memory limit fails instead.
    if (auto r = impl->execute(fmt::format("SET threads = 1; SET autoinstall_known_extensions = false; "
                                           "SET autoload_known_extensions = false; SET memory_limit = '{}'; "
                                           "SET temp_directory = '';",
                                           kMemoryLimit));
        !r)
        return std::unexpected(r.error());

    auto root_fd = common::nofollow::open_root(root);
    if (!root_fd) return std::unexpected(QueryError::file(root_fd.error()));
    // Each file is opened once, as listed, and every reader is handed that descriptor's name:
    // what DuckDB and the workbook readers read is the file that was checked, whatever has
    // been put in its place since.
    std::map<std::string, std::string> opened;
    auto name_of = [&](const std::string& rel) -> std::expected<std::string, QueryError> {
        if (auto it = opened.find(rel); it != opened.end()) return it->second;
        auto fd = open_listed(root_fd->get(), rel);
        if (!fd) return std::unexpected(fd.error());
        std::string name = common::nofollow::fd_path(fd->get());
        impl->files.push_back(std::move(*fd));
        return opened[rel] = std::move(name);
    };

    std::vector<std::string> csv_paths;
    std::map<std::string, std::expected<sheets::Workbook, std::string>> books;
    std::map<std::pair<std::string, std::string>, sheets::Range> ranges;
    for (const auto& s : sources) {
        if (auto c = impl->check(); !c) return std::unexpected(c.error());
        auto file = name_of(s.path);
        if (!file) return std::unexpected(file.error());
        if (!s.sheet) {
            // A view rather than a copy: DuckDB streams the file when the statement runs (and
            // leaves out _row when the statement does not use it). The file stays readable
            // after the lockdown through the allowed paths, which name exactly these files.
            // The descriptor's name holds no pattern character.
            if (std::find(csv_paths.begin(), csv_paths.end(), sql_string(*file)) == csv_paths.end())
                csv_paths.push_back(sql_string(*file));
            auto r =
                impl->execute(fmt::format("CREATE VIEW \"{}\" AS SELECT CAST(row_number() OVER () + 1 AS INTEGER) "
                                          "AS _row, * FROM read_csv({}, header = true, auto_detect = true)",
                                          s.table, sql_string(*file)));
            if (!r) return std::unexpected(r.error());
            continue;
        }
        auto book = books.find(s.path);
        if (book == books.end()) book = books.emplace(s.path, sheets::open(*file, s.path)).first;
        if (!book->second)
            return std::unexpected(
                QueryError::message(fmt::format("{} ({}) {}", s.path, *s.sheet, book->second.error())));
        const auto key = std::make_pair(s.path, *s.sheet);
        auto range = ranges.find(key);
        if (range == ranges.end()) {
            auto read = book->second->range(*s.sheet);
            if (!read)
                return std::unexpected(
                    QueryError::message(fmt::format("{} ({}) {}", s.path, *s.sheet, sheets::unreadable(read.error()))));
            range = ranges.emplace(key, std::move(*read)).first;
        }
        if (auto c = impl->check(); !c) return std::unexpected(c.error());
        auto loaded = sheets::load(impl->con, s.table, range->second, s.cells);
        if (!loaded) return std::unexpected(impl->error(loaded.error()));
        // The grid table comes second: the sheet's cells are no longer needed after it.
        if (s.cells) ranges.erase(range);
    }
    std::string allowed;
    for (const auto& p : csv_paths) allowed += (allowed.empty() ? "" : ", ") + p;
    if (!allowed.empty())
        if (auto r = impl->execute("SET allowed_paths = [" + allowed + "]"); !r) return std::unexpected(r.error());
    if (auto r = impl->execute("SET enable_external_access = false; SET lock_configuration = true;"); !r)
        return std::unexpected(r.error());
    return Database(std::move(impl));
}

std::expected<QueryResult, QueryError> fetch(Database& database, std::string_view statement) {
    auto& db = database.impl();
    if (auto c = db.check(); !c) return std::unexpected(c.error());
    const std::string sql(statement);
    duckdb_prepared_statement prepared = nullptr;
    if (duckdb_prepare(db.con, sql.c_str(), &prepared) == DuckDBError) {
        const char* e = duckdb_prepare_error(prepared);
        std::string text = e ? e : "the statement can't be prepared";
        duckdb_destroy_prepare(&prepared);
        return std::unexpected(db.error(std::move(text)));
    }
    duckdb_result result;
    const bool failed = duckdb_execute_prepared_streaming(prepared, &result) == DuckDBError;
    duckdb_destroy_prepare(&prepared);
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
    for (idx_t c = 0; c < ncols; ++c) {
        const char* name = duckdb_column_name(&result, c);
        out.columns.push_back(common::utf8::lossy(name ? name : ""));
        types.push_back(duckdb_column_logical_type(&result, c));
    }
    auto drop_types = [&] {
        for (auto& t : types) duckdb_destroy_logical_type(&t);
    };
    for (;;) {
        duckdb_data_chunk chunk = duckdb_fetch_chunk(result);
        if (!chunk) break;
        const idx_t n = duckdb_data_chunk_get_size(chunk);
        for (idx_t r = 0; r < n && out.rows.size() < kMaxResultRows; ++r) {
            auto& row = out.rows.emplace_back();
            for (idx_t c = 0; c < ncols; ++c)
                row.push_back(json_value(duckdb_data_chunk_get_vector(chunk, c), types[c], r));
        }
        out.row_count += n;
        duckdb_destroy_data_chunk(&chunk);
    }
    drop_types();
    if (duckdb_result_error(&result)) return result_error();
    duckdb_destroy_result(&result);
    if (auto c = db.check(); !c) return std::unexpected(c.error());
    out.truncated = out.row_count > kMaxResultRows;
    return out;
}

}  // namespace vault_mcp::query
