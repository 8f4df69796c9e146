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
// A result goes to the agent whole and into the query log, so it is bounded in bytes too: a
// text value (or column name) longer than kMaxCellBytes is cut and ends with `cut_mark`, and
// rows stop being kept once they would pass kMaxResultBytes together (they are still counted).
inline constexpr std::size_t kMaxCellBytes = 16 * 1024;
inline constexpr std::size_t kMaxResultBytes = 1024 * 1024;
// "… [cut: {} bytes in all]", or "… [cut]" when the whole size is not known.
std::string cut_mark(std::uint64_t whole_bytes);
std::string cut_mark();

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
    std::vector<std::vector<common::ojson>> rows;  // at most kMaxResultRows, within kMaxResultBytes
    std::uint64_t row_count = 0;
    bool truncated = false;  // rows holds fewer rows than row_count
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
// DuckDB's own limit, and below it the whole query's: its process may take no more address
// space than kQueryMemory (large strings are not counted by DuckDB).
inline constexpr std::string_view kMemoryLimit = "1GB";
inline constexpr std::uint64_t kQueryMemory = 2'000'000'000;
inline constexpr std::string_view kQueryMemoryText = "2 GB";

// "the query needed more memory than the 2 GB a query may use and was stopped; try a simpler query"
std::string memory_sentence();
// A refusal of a file the agent's SQL named: a query reads only the vault's tables.
inline constexpr std::string_view kFileRefusedSentence =
    "a query can't open files: it reads only the vault's tables, by their names (describe_table lists them)";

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
// Check, list, and in a confined process of its own load only the tables the statement names and
// fetch; only the files of those tables are hashed (each once while it is unchanged).
std::expected<QueryResult, QueryError> run(const std::filesystem::path& root, std::string_view sql,
                                           const Limits& limits = {});
// The tables (all, or those matching `table` by name or path suffix): columns, row count, sample,
// in a confined process of its own. A file that can't be loaded or described is an entry of its
// own, {"error": ..., "path": ...}.
std::expected<common::json, QueryError> describe(const std::filesystem::path& root,
                                                 const std::optional<std::string>& table, const Limits& limits = {});

// The program that runs queries in a confined process of its own: the application's executable,
// run as `<exe> query-sql`. Without one a query runs in a forked copy of this process, which is
// sound only in a process with a single thread (tests, the developer harness).
void set_query_program(std::optional<std::filesystem::path> exe);

// The `query-sql` mode of the application's executable: reads a request on standard input, with
// the table files as descriptors 3, 4, ..., and writes the answer to standard output. Nothing
// when the arguments ask for another mode.
std::optional<int> run_query_child_from_args(int argc, const char* const* argv);

}  // namespace query
}  // namespace vault_mcp
