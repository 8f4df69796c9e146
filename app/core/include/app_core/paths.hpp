#pragma once
// The rules that keep paths sent by the web UI inside the open vault, and decide what may be
// opened, served or exported from where.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app_core {

// The text after the last "." of the last component, when that dot isn't its first character
// and the text is UTF-8; nothing otherwise.
std::optional<std::string> extension(std::string_view path);

// A relative path with no ".." component, unchanged; "not a vault path: {}" otherwise.
std::expected<std::filesystem::path, std::string> safe_rel(std::string_view rel);

// The real path of `rel` inside the vault (links followed), accepted only when it stays inside
// the root and passes `allowed` (given the real path as text).
std::expected<std::filesystem::path, std::string> resolve_in_vault(
    const std::filesystem::path& root, std::string_view rel, const std::function<bool(std::string_view)>& allowed);

// Whether the system may open the file with the user's default application.
bool openable(std::string_view path);

// The MIME type under which the web view is served an image; nothing for other files.
std::optional<std::string_view> image_type(std::string_view path);

struct ArtifactReal {
    std::filesystem::path root;
    std::filesystem::path rel;
    std::filesystem::path real;
};

// An HTML artifact under artifacts/, resolved to a real .html file inside the vault.
std::expected<ArtifactReal, std::string> artifact_real(const std::filesystem::path& root, std::string_view rel);

}  // namespace app_core
