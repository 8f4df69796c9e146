/*
 * Decides which files of a vault the app may open or show. safe_rel judges a relative path as text
 * alone; resolve_in_vault builds on it, follows links on disk and checks where they lead;
 * artifact_real adds the rules for HTML artifacts. The other functions go by the name's extension
 * and never touch the disk. Callers pass the root in resolved form, since it is compared with
 * resolved paths.
 */
#include "app_core/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace app_core {
namespace {

constexpr std::array<std::string_view, 28> kOpenable = {
    "md",   "txt", "csv", "tsv", "json",  "pdf",     "rtf", "html", "htm", "doc",  "docx", "xls",  "xlsx", "ppt",
    "pptx", "odt", "ods", "odp", "pages", "numbers", "key", "png",  "jpg", "jpeg", "gif",  "webp", "heic", "svg"};

// Whether `inner` lies at or below `root`, component by component.
bool within(const std::filesystem::path& root, const std::filesystem::path& inner) {
    // Comparing whole components keeps neighbours apart: /data/vault2 starts with the text
    // /data/vault, but "vault2" differs from "vault".
    auto r = root.begin();
    auto i = inner.begin();
    for (; r != root.end(); ++r, ++i) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (i == inner.end() || *r != *i) return false;
    }
    return true;
}

}  // namespace

// Looks at the last component only, without the dot: "a.tar.gz" gives "gz". "v1.2/notes" and ".md"
// have none, while "notes." gives an empty one.
std::optional<std::string> extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view ext = last.substr(dot + 1);
    if (!common::utf8::valid(ext)) return std::nullopt;
    return std::string(ext);
}

std::expected<std::filesystem::path, std::string> safe_rel(std::string_view rel) {
    const std::filesystem::path p{std::string(rel)};
    // The system would see the path only up to a NUL: the checks below would be of another path.
    bool bad = p.is_absolute() || rel.starts_with('/') || rel.find('\0') != std::string_view::npos;
    // Refuses ".." as a component anywhere, so "a/../b" fails although it stays inside, while
    // "a..b" passes.
    for (const auto& c : p) bad = bad || c == "..";
    if (bad) return std::unexpected(fmt::format("not a vault path: {}", rel));
    return p;
}

std::expected<std::filesystem::path, std::string> resolve_in_vault(
    const std::filesystem::path& root, std::string_view rel, const std::function<bool(std::string_view)>& allowed) {
    auto checked = safe_rel(rel);
    if (!checked) return std::unexpected(checked.error());
    std::error_code ec;
    // canonical needs the file to exist, so a missing one ends here with the system's error.
    auto real = std::filesystem::canonical(root / *checked, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", rel, common::error_text(ec)));
    // Both tests look at the resolved path, not the one asked for: a link named a.html that leads
    // to a .txt file is judged as .txt. The callback is asked only about paths inside the root.
    if (!within(root, real) || !allowed(common::utf8::lossy(real.native())))
        return std::unexpected(
            fmt::format("{} can't be opened from here. Open it from the vault folder instead.", rel));
    return real;
}

bool openable(std::string_view path) {
    auto ext = extension(path);
    return ext && std::ranges::find(kOpenable, common::text::ascii_lower(*ext)) != kOpenable.end();
}

// Knows fewer types than openable accepts, and not a strict subset: "avif" has a type here but
// isn't openable, "heic" the reverse.
std::optional<std::string_view> image_type(std::string_view path) {
    auto ext = extension(path);
    if (!ext) return std::nullopt;
    const std::string e = common::text::ascii_lower(*ext);
    if (e == "png") return "image/png";
    if (e == "jpg" || e == "jpeg") return "image/jpeg";
    if (e == "gif") return "image/gif";
    if (e == "svg") return "image/svg+xml";
    if (e == "webp") return "image/webp";
    if (e == "avif") return "image/avif";
    return std::nullopt;
}

std::expected<ArtifactReal, std::string> artifact_real(const std::filesystem::path& root, std::string_view rel) {
    auto checked = safe_rel(rel);
    if (!checked) return std::unexpected(checked.error());
    const std::string& text = checked->native();
    // Case matters here, so "artifacts/a.HTML" is refused. The folder is required only of the path
    // asked for; a link from there may lead elsewhere in the vault, as long as its target also
    // ends in .html.
    if (!common::utf8::valid(text) || !text.starts_with("artifacts/") || !text.ends_with(".html"))
        return std::unexpected(fmt::format("not an artifact: {}", rel));
    auto real = resolve_in_vault(root, rel, [](std::string_view p) { return p.ends_with(".html"); });
    if (!real) return std::unexpected(real.error());
    return ArtifactReal{root, *checked, *real};
}

}  // namespace app_core
