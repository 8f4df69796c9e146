#pragma once
// Where the readable records of a query log file lie, so that a lookup by id parses only the
// lines it returns. The index is kept per file for the life of the process and brought up to
// date on each use: the log only grows by appends, so a file that grew is read from where the
// last reading stopped; a file replaced (a prune renames a new one over it), shrunk or changed in
// place is read again from the start.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vault_mcp/log.hpp"

namespace vault_mcp::log {

// The longest line a reader of the log looks at; longer lines are skipped unread like any other
// unreadable line. Records written by `QueryLog::record` are never longer.
inline constexpr std::size_t kMaxRecordBytes = 16u << 20;

// How much of a log is indexed: lookups see the records that start before it, and a log that
// holds more gets no new record (`kTooLarge`). Bounds the time and memory of the first lookup
// in a process, whatever the agent writes there.
inline constexpr std::uint64_t kMaxIndexedBytes = 128ull << 20;

// The number of an id "Q<n>" whose digits fit an unsigned 64-bit number.
std::optional<std::uint64_t> id_number(std::string_view id);

// The largest number among the ids "Q<n>" of the file's readable records.
std::optional<std::uint64_t> max_id_number(const std::filesystem::path& file);

// The file's readable records whose id is one of `ids`, in file order (an id logged twice comes
// twice). `first_only` stops at the first record found.
std::vector<QueryRecord> records_with_ids(const std::filesystem::path& file, const std::set<std::string>& ids,
                                          bool first_only);

// `log::prune` on the file: reads it line by line (a line past the cap is kept and copied as it
// is), and writes the kept lines to a new file beside it, renamed over the file, only when a
// line goes. Both are opened below the vault's root without following a link.
std::expected<std::size_t, std::error_code> prune_file(const std::filesystem::path& file, std::string_view cutoff,
                                                       const std::set<std::string>& keep);

}  // namespace vault_mcp::log
