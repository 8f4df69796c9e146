#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json.hpp"
#include "vault_mcp/query.hpp"

namespace vault_mcp {

// One logged query of `.vault/queries.jsonl`.
struct QueryRecord {
    std::string id;   // "Q<n>"
    std::string ts;   // RFC 3339 UTC with milliseconds
    std::string sql;  // trimmed
    std::vector<Source> sources;
    std::vector<std::string> columns;
    std::vector<std::vector<common::ojson>> rows;
    std::uint64_t row_count = 0;
    bool truncated = false;
    bool operator==(const QueryRecord&) const = default;
};

common::ojson to_json(const QueryRecord& r);
// Nothing unless all eight keys are present with their types.
std::optional<QueryRecord> record_from_json(const common::ojson& j);
std::optional<QueryRecord> parse_record_line(std::string_view line);

// The writer of a vault's query log; one per tool server, used under the server's mutex.
class QueryLog {
public:
    // Derives the next id from the file; a missing or unreadable file starts at Q1.
    static QueryLog open(const std::filesystem::path& root);

    // Appends the record as one line; on failure the id is not used up.
    std::expected<QueryRecord, std::error_code> record(std::string_view sql, const QueryResult& result);

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t next() const { return next_; }

private:
    std::filesystem::path path_;
    std::uint64_t next_ = 1;
};

namespace log {

std::filesystem::path log_path(const std::filesystem::path& root);

// The refusal of a record when the log holds more than is read: "the query log
// .vault/queries.jsonl holds more than 128 MB, the most that is read; clearing old conversations
// makes room".
std::error_code too_large();

// The first record in file order whose id is exactly `id`.
std::optional<QueryRecord> find(const std::filesystem::path& root, std::string_view id);

// Query ids cited in a text: those after "q:Q" in text order, then those after data-query="Q.
// Duplicates are kept.
std::vector<std::string> cited(std::string_view text);

// The cited ids whose logged sources no longer match the files, in log order. A source that
// can't be hashed (not a table of the vault, behind a link, not a regular file, or not read
// within kStaleDeadline for the whole call) counts as changed.
inline constexpr std::chrono::seconds kStaleDeadline{20};
std::vector<std::string> stale(const std::filesystem::path& root, std::string_view text);

// The stale citations of a vault file (a path already checked by the caller); a missing or
// unreadable file reads as empty text.
std::vector<std::string> stale_in_file(const std::filesystem::path& root, std::string_view rel);

// Removes records logged before `cutoff` (byte-wise on ts) that are not in `keep`; unreadable
// lines and the last line always stay. Returns how many lines were removed.
std::expected<std::size_t, std::error_code> prune(const std::filesystem::path& root, std::string_view cutoff,
                                                  const std::set<std::string>& keep);

}  // namespace log
}  // namespace vault_mcp
