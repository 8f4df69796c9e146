#pragma once
// Documents the agent reads as markdown: Word, PowerPoint, PDF and workbook files converted
// into numbered parts (in a child process of our own executable, so a converter that crashes
// or hangs takes only that process down), kept as derived copies under .vault/derived/, read
// within a size budget and searched.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace vault_core::doc {
struct Doc;
}

namespace vault_mcp::documents {

// One converted document. Never an error: a failed conversion has no parts and one warning.
struct Converted {
    std::string unit;                   // "page", "slide", "sheet" or "part"
    std::vector<std::string> parts;     // markdown of each part, part 1 first
    std::string converter;              // label of the converter; "none" for kinds not read;
                                        // empty when the converter process failed
    std::vector<std::string> warnings;  // sentences for the agent, in the order they arose
    bool operator==(const Converted&) const = default;
};

// {"unit","parts","converter","warnings"} in that order.
common::ojson to_json(const Converted& c);
// The record a converter child printed: all four keys required, others ignored. The error is
// the JSON reader's description.
std::expected<Converted, std::string> converted_from_json(std::string_view text);

// Whether the file name's extension (ASCII case ignored) is one of the document kinds,
// workbooks included.
bool is_document(const std::filesystem::path& path);

// Converts the file in this process. A relative path is read below the working folder with no
// link on the way; any path only when it is a regular file, never waiting on a pipe.
Converted convert(const std::filesystem::path& path);

// Trims the text, keeps every non-blank line as it is and collapses each run of blank lines
// into one empty line.
std::string tidy(std::string_view text);

// The converter child's address space and the most it may print: a document that expands past
// what the readers bound ends the child, not the tool server, and the record read back stays
// within the size of a derived copy.
inline constexpr std::uint64_t kConverterMemory = 2ull << 30;
inline constexpr std::size_t kConverterOutput = 64u << 20;

// Runs `<exe> convert <path>` and returns the record it printed, or a sentence: "the converter
// didn't start: …", "the converter failed: …", "the converter's output didn't parse: …",
// "converting took longer than N minutes".
// With `cwd`, the child runs there (the vault root, with `path` relative to it).
std::expected<Converted, std::string> convert_in_child(const std::filesystem::path& exe,
                                                       const std::filesystem::path& path,
                                                       std::chrono::milliseconds deadline,
                                                       const std::optional<std::filesystem::path>& cwd = {});

// The converter mode of the process: nothing unless argv[1] is "convert"; otherwise the exit
// code after the record (or the usage line) has been written.
std::optional<int> run_convert_from_args(int argc, const char* const* argv);

// ---- Derived copies, reading and search ----

// How long one read_document or search_documents call may take, conversions included: as long
// as one conversion may, so that a document that converts slowly but within its deadline still
// converts on a first read. The server's stop is heeded between steps (reading a file's hash,
// waiting for another call's conversion, moving to the next document).
inline constexpr std::chrono::seconds kTimeLimit{600};

// When a call gives up: past its time limit, or once the tool server stops. Either ends it
// with a sentence, and leaves no derived copy behind for what it did not finish.
struct Limits {
    std::stop_token stop;
    std::chrono::milliseconds time_limit = kTimeLimit;
};

// The vault's documents: tracked files under sources/ then attachments/ that are documents.
std::vector<std::string> list(const std::filesystem::path& root);

// A file's size and modification time (ms since the epoch; empty when unknown or before it),
// as decimal texts, symbolic links followed.
struct Stamp {
    std::string size;
    std::string modified;
    bool operator==(const Stamp&) const = default;
};
std::expected<Stamp, std::string> stamp(const std::filesystem::path& file);

// A document's conversion, from its derived copy when that is fresh, otherwise converted
// (in the converter child when `exe` is given) and stored. One conversion per document at a
// time across the process.
std::expected<Converted, std::string> sidecar(const std::filesystem::path& root, const std::string& vault_path,
                                              const std::optional<std::filesystem::path>& exe,
                                              const Limits& limits = {});

// The conversion a derived copy holds.
Converted parse(const vault_core::doc::Doc& copy);

// The `read_document` reply: heading, warnings, outline (without `pages`) and the chosen parts
// within the reply's byte budget.
std::expected<std::string, std::string> render(std::string_view vault_path, const Converted& c,
                                               const std::optional<std::string>& pages);

struct Hit {
    std::string path;
    std::uint64_t part = 0;
    std::string snippet;
    bool operator==(const Hit&) const = default;
};
struct Found {
    std::vector<Hit> hits;  // the first 30 matches
    std::size_t total = 0;  // every matching part
};
// The parts holding every word of the query, ignoring case.
std::expected<Found, std::string> search(const std::filesystem::path& root, std::string_view query,
                                         const std::optional<std::string>& vault_path,
                                         const std::optional<std::filesystem::path>& exe, const Limits& limits = {});

// Removes derived copies (and left-over temporary files) whose document is gone; returns how
// many files were removed.
std::size_t prune(const std::filesystem::path& root);

// The tool bodies: the reply text, or the error sentence.
std::expected<std::string, std::string> read_document(const std::filesystem::path& root,
                                                      const std::optional<std::filesystem::path>& exe,
                                                      const std::string& path, const std::optional<std::string>& pages,
                                                      const Limits& limits = {});
std::expected<std::string, std::string> search_documents(const std::filesystem::path& root,
                                                         const std::optional<std::filesystem::path>& exe,
                                                         const std::string& query,
                                                         const std::optional<std::string>& path,
                                                         const Limits& limits = {});

}  // namespace vault_mcp::documents
