#pragma once
// Exports of vault documents and HTML artifacts to files under exports/, the export log
// `.vault/exports.jsonl`, and the vault's brand. Everything here is synchronous file work
// under the vault root, safe to run on any blocking thread; failures are one sentence.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "doc_export/office.hpp"
#include "doc_export/scene.hpp"
#include "vault_mcp/log.hpp"

namespace vault_mcp::exports {

namespace fs = std::filesystem;

template <class T>
using Result = std::expected<T, std::string>;

using doc_export::Brand;

// ---- Brand and templates ----------------------------------------------------------------

// The brand of `brand/brand.md`; fields that are missing or invalid stay absent.
Brand brand(const fs::path& root);

// The first file directly in brand/templates/ whose extension (any ASCII case) is one of
// `extensions`, by name; files whose real place is outside the vault are passed over.
std::optional<fs::path> template_path(const fs::path& root, const std::vector<std::string>& extensions);

struct BrandSetup {
    bool created = false;
    std::optional<std::string> template_path;  // vault-relative
    std::vector<std::string> imported;
    bool operator==(const BrandSetup&) const = default;
};
// {"created":…,"template":…|null,"imported":[…]}
common::ojson to_json(const BrandSetup& setup);

struct FileToWrite {
    std::string path;  // vault-relative
    std::string bytes;
    bool operator==(const FileToWrite&) const = default;
};

// A new brand file seeded from the first template; writes nothing: the caller writes the
// files in order (the logo first, then brand/brand.md).
Result<std::pair<BrandSetup, std::vector<FileToWrite>>> new_brand(const fs::path& root);

// ---- Document exports -------------------------------------------------------------------

// One export made in memory, not yet written.
struct Rendered {
    std::string source;  // as the caller gave it
    std::string path;    // under exports/
    std::string bytes;
    std::vector<std::string> notes;
};

// One line of the export log.
struct Logged {
    std::string source;
    std::string source_hash;
    std::string path;
    std::string hash;
    std::string at;  // Unix seconds as decimal text
    bool operator==(const Logged&) const = default;
};
common::ojson to_json(const Logged& l);
std::optional<Logged> logged_from_json(const common::ojson& j);

struct ExportInfo {
    std::string path;
    bool out_of_date = false;
    bool edited = false;
    bool operator==(const ExportInfo&) const = default;
};
common::ojson to_json(const ExportInfo& e);

// A deliverable or page exported to "docx", "pdf", "xlsx" (documents) or "pptx" (decks).
Result<Rendered> render(const fs::path& root, std::string_view source, std::string_view format);

struct OutputPath {
    std::string path;
    std::optional<std::string> kept;  // an earlier export the user changed, left alone
    bool operator==(const OutputPath&) const = default;
};
OutputPath output_path(const fs::path& root, std::string_view source, std::string_view extension);

// Writes the export (never through a link, created anew or replacing an unchanged earlier
// export of the same source at once), then records it. When another export took the name
// since it was chosen, the next free name is used and `rendered.path` says which.
Result<void> write(const fs::path& root, Rendered& rendered);
Result<void> record(const fs::path& root, const Rendered& rendered);
std::vector<Logged> log(const fs::path& root);
// Newest first.
std::vector<ExportInfo> exports_of(const fs::path& root, std::string_view source);
// Keeps the newest record of each export that still exists.
Result<void> prune(const fs::path& root);
// {"notes":[…],"path":…}
common::json summary(const Rendered& rendered);

std::string hash(std::string_view bytes);
// The content hash of a vault file (links within the vault followed), nothing when there is no
// regular file; kUnhashed for one larger than kMaxHashedBytes or not read within kHashDeadline.
inline constexpr std::uint64_t kMaxHashedBytes = 1ull << 30;
inline constexpr std::chrono::seconds kHashDeadline{20};
inline constexpr std::string_view kUnhashed = "unhashed";
std::optional<std::string> file_hash(const fs::path& root, std::string_view rel);

// Where the link target starting at the "](" that begins `text` ends (its ")"), a quoted
// title included.
std::optional<std::size_t> link_end(std::string_view text);
// "path, path (sheet), …"
std::string format_source_files(const QueryRecord& record);

struct Flattened {
    std::string text;
    std::vector<std::string> ids;  // cited query ids, each once, in order of first citation
};
// Citation links [value](q:Q3#r2c3 "label") turned into their shown value.
Flattened flatten_citations(std::string_view body);
// kpi and callout blocks rewritten as plain markdown; every line ends with "\n".
std::string rewrite_blocks(std::string_view text);
// The Sources section of the cited queries for the format; empty when none is logged.
std::string sources_section(const fs::path& root, const std::vector<std::string>& ids, std::string_view format);

// ---- Artifact exports -------------------------------------------------------------------

Result<fs::path> artifact_path(const fs::path& root, std::string_view path);
Result<fs::path> image_path(const fs::path& root, std::string_view src);
// One Sources line per logged query the page cites.
std::vector<std::string> artifact_sources(const fs::path& root, std::string_view html);
Result<Rendered> artifact_html(const fs::path& root, std::string_view path);
Result<Rendered> artifact_pptx(const fs::path& root, std::string_view path);
Result<Rendered> artifact_pptx_scene(const fs::path& root, std::string_view path, const doc_export::SlideScene& scene);
Result<std::string> artifact_capture_html(const fs::path& root, std::string_view path);

}  // namespace vault_mcp::exports
