#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json.hpp"

namespace vault_mcp {

// The most rows a query result carries; the rest are only counted.
inline constexpr std::size_t kMaxResultRows = 200;

// The vault file behind one table, with the content hash it had when the table list was built.
struct Source {
    std::string table;
    std::string path;                  // vault-relative, "/"-separated
    std::string hash;                  // git blob id in lower-case hex; empty when hashing failed
    std::optional<std::string> sheet;  // absent for a CSV table
    bool cells = false;                // the cell-grid table of a worksheet
    bool operator==(const Source&) const = default;
};

common::ojson to_json(const Source& s);
// Fails with a sentence naming the missing or mistyped field.
std::expected<Source, std::string> source_from_json(const common::ojson& j);

struct QueryResult {
    std::vector<std::string> columns;
    std::vector<std::vector<common::ojson>> rows;  // at most kMaxResultRows
    std::uint64_t row_count = 0;
    bool truncated = false;
    std::vector<Source> sources;
    bool operator==(const QueryResult&) const = default;
};

common::ojson to_json(const QueryResult& r);

// The one error of every query operation; message() is what the agent or the user reads.
class QueryError {
public:
    enum class Kind { Message, Database, File };

    static QueryError message(std::string text);
    static QueryError database(std::string text);
    static QueryError file(const std::error_code& ec);
    static QueryError file(std::string cause);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    QueryError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
    Kind kind_;
    std::string message_;
};

// The table scan's entry for a workbook whose sheets cannot be listed: {"error": ..., "path": ...}.
common::json unreadable_workbook(std::string_view message, std::string_view path);
// The same entry's sentence for a file or folder left out because its name is not UTF-8 (the
// path shown is then its lossy spelling).
inline constexpr std::string_view kNotUtf8Sentence = "left out: its name is not UTF-8; rename it to read it";

// The query engine: SQL over the CSV files and worksheets under sources/ and attachments/, each
// call in a fresh in-memory database that is thrown away afterwards.
namespace query {

// How long one call may run, and the database's memory; a stop of the tool server interrupts too.
inline constexpr std::chrono::seconds kTimeLimit{60};
inline constexpr std::string_view kMemoryLimit = "2GB";

struct Limits {
    std::stop_token stop;
    std::chrono::milliseconds time_limit = kTimeLimit;
};

// The statement that runs (trimmed, trailing semicolons removed), or the guard's refusal.
std::expected<std::string, QueryError> check_sql(std::string_view sql);

// Lower case; every character but an ASCII letter or digit becomes "_"; "_" trimmed at both ends.
std::string slug(std::string_view text);
// The slug of the file's stem, prefixed with "t_" when empty or starting with a digit.
std::string table_name(const std::filesystem::path& path);
// The name, or name_2, name_3, ... so that no table so far is named it followed by a suffix.
std::string unique(const std::vector<Source>& so_far, std::string_view name,
                   const std::vector<std::string_view>& suffixes);

struct Scan {
    std::vector<Source> sources;
    std::vector<common::json> unreadable;  // unreadable-workbook entries
};
// Every table of the vault's CSV files and workbooks, as the files are now; hashing them stops
// at the limits.
std::expected<Scan, QueryError> scan(const std::filesystem::path& root, const Limits& limits = {});

// An open in-memory database holding the loaded tables, locked down: no file access, no
// configuration changes. Interrupted when the time limit passes or the stop is requested.
class Database {
public:
    struct Impl;
    explicit Database(std::unique_ptr<Impl> impl);
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

std::expected<Database, QueryError> open(const std::filesystem::path& root, const std::vector<Source>& sources,
                                         const Limits& limits = {});
// Runs one statement, counting every row and converting the first kMaxResultRows.
std::expected<QueryResult, QueryError> fetch(Database& db, std::string_view statement);
// Check, scan, load only the tables the statement names, fetch.
std::expected<QueryResult, QueryError> run(const std::filesystem::path& root, std::string_view sql,
                                           const Limits& limits = {});
// The tables (all, or those matching `table` by name or path suffix): columns, row count, sample.
std::expected<common::json, QueryError> describe(const std::filesystem::path& root,
                                                 const std::optional<std::string>& table, const Limits& limits = {});

}  // namespace query
}  // namespace vault_mcp
