#pragma once
// Keeping the agents' files in the vault current when a vault opens.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_core::housekeep {

// CLAUDE.md (shell paragraph), then AGENTS.md (no-shell paragraph): the user's text kept, the
// application's block kept current at the end. One message per file changed or failed.
std::vector<std::string> sync_conventions_files(const std::filesystem::path& root);

// Stray Stream log files removed, then the conventions files, the skills and the sub-agents, in
// that order. Never fails.
std::vector<std::string> on_open(const std::filesystem::path& root);

// The message for the Stream log files a sweep removed; nothing when none was.
std::optional<std::string> swept_message(const std::vector<std::string>& removed);

// Whether a file name in brand/templates/ is an Office template the exports can use.
bool is_template_name(std::string_view name);

}  // namespace app_core::housekeep
