#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vault_core {

// The canonical absolute path of a vault image, for callers that embed or serve it.
// `rel` must lie under `attachments/` or `brand/`, hold no `..`, root or prefix component,
// not name a symbolic link, and resolve inside the canonical vault root. Reads metadata
// only, never the file. The error is a sentence meant for the agent or a log.
std::expected<std::filesystem::path, std::string> image_path(const std::filesystem::path& root, std::string_view rel);

}  // namespace vault_core
