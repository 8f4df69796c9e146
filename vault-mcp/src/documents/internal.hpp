#pragma once
// The steps of document conversion, visible to the tests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/nofollow.hpp"
#include "file_hash.hpp"
#include "vault_mcp/documents.hpp"

namespace vault_mcp::documents {

// Converter labels, shown to the agent as "converted by …".
std::string pdf_label();
extern const char* const kOfficeLabel;
extern const char* const kSheetsLabel;

// The lower-cased extension of the file name, without the dot; empty when there is none.
std::string extension(const std::filesystem::path& path);

// Failures of a converter as a whole: the reason for "can't be read (damaged or not a … file)".
template <class T>
using Step = std::expected<T, std::string>;

// PDF: one part per page. Documents of more than `plain_above` pages are read as plain text.
Step<Converted> convert_pdf(std::string_view bytes, int plain_above = 1000);

// How much an Office package may unpack to, and how deep its XML may nest: a small hostile
// archive must not take the converter's memory or stack.
struct OfficeLimits {
    std::uint64_t entry_bytes = 64u << 20;   // one part, unpacked
    std::uint64_t total_bytes = 256u << 20;  // all parts read, unpacked
    std::size_t depth = 128;                 // XML element nesting
};

// Office packages to markdown, with the reader's warnings.
struct OfficeMarkdown {
    std::string markdown;
    std::vector<std::string> warnings;
};
Step<OfficeMarkdown> docx_markdown(const std::filesystem::path& file, const OfficeLimits& limits = {});
// Each slide starts with a line "## Slide N"; slides are separated by "---" lines.
Step<OfficeMarkdown> pptx_markdown(const std::filesystem::path& file, const OfficeLimits& limits = {});

// Image references "![alt](target)" become "[Image: alt]"; empty or "image" alt texts vanish.
std::string replace_images(std::string_view markdown);
// A Word document's markdown cut into parts of about 4000 bytes at blank lines.
std::vector<std::string> word_parts(std::string_view markdown);
// A deck's markdown cut at its "## Slide N" lines.
std::vector<std::string> slide_parts(std::string_view markdown);

// Workbooks: one part per worksheet, at most 50 rows each. The copy is for reading, while
// query_table reaches the data, so it is bounded: a cell shows at most kCopyCellBytes, a sheet's
// table stops before passing kCopySheetBytes, and the sheets after the copy has reached
// kCopyWorkbookBytes are named without their rows.
inline constexpr std::size_t kCopyCellBytes = 1024;
inline constexpr std::size_t kCopySheetBytes = 1u << 20;
inline constexpr std::size_t kCopyWorkbookBytes = 16u << 20;

// A worksheet's table, row by row: rows of only blank cells are skipped, the first 50 others
// kept while they fit (the first is the header), all of them counted.
class SheetTable {
public:
    void add(std::vector<std::string> row);
    std::string part(std::string_view sheet_name) const;

private:
    std::vector<std::vector<std::string>> kept_;
    std::size_t kept_bytes_ = 0;
    bool full_ = false;
    std::size_t total_ = 0;
};
std::string sheet_part(std::string_view name, const std::vector<std::vector<std::string>>& rows);
// `name` is the file's name in the vault, for its kind, when `file` names a descriptor.
Step<Converted> convert_workbook(const std::filesystem::path& file, const std::filesystem::path& name = {});

// The document behind `readable` converted as the kind its vault name says.
Converted convert_file(const std::filesystem::path& readable, const std::filesystem::path& name);

// The document for reading, never through a link at its end, never a pipe or a device (nor
// waiting for one); a relative path is opened below the working folder without any link on
// the way (the converter child runs in the vault's root).
std::expected<common::nofollow::Fd, std::error_code> open_document(const std::filesystem::path& path);

// The point in time and the stop that end a call made within `limits`.
file_hash::Deadline deadline_of(const Limits& limits);

// The sentence of a call that gave up ("{vault_path}: reading it took longer than N seconds and
// was stopped", or that the vault tools are stopping); `why` is what Deadline::passed said.
std::string gave_up(std::string_view vault_path, const std::error_code& why, const Limits& limits);

// `sidecar` for a path already found among the vault's documents, within the call's deadline.
std::expected<Converted, std::string> sidecar_of_listed(const std::filesystem::path& root,
                                                        const std::string& vault_path,
                                                        const std::optional<std::filesystem::path>& exe,
                                                        const Limits& limits = {},
                                                        const file_hash::Deadline& deadline = {});

// An unsigned decimal number with an optional leading '+', nothing else.
std::optional<std::uint64_t> parse_count(std::string_view s);

}  // namespace vault_mcp::documents
