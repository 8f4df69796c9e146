#pragma once
// The files an agent needs in the vault before a conversation starts: the shared ones for both
// agents, and for Vibe its hook file, its configuration and the vault's trusted-folder entry.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "harness/agent.hpp"

namespace app_core::session {

// The default `.vibe/config.toml`.
inline constexpr std::string_view kVibeConfig =
    "outside_workdir = \"deny\"\n\n[tools.bash]\npermission = \"never\"\n\n[session_logging]\nenabled = false\n";

// The text in single quotes for a POSIX shell (each ' written as '\'').
std::string shell_single_quote(std::string_view text);

// `.vibe/hooks.toml` running this executable's front-matter check on the vault; refused when a
// path is not UTF-8 text, which TOML can't hold.
std::expected<std::string, std::string> vibe_hooks_text(const std::filesystem::path& executable,
                                                        const std::filesystem::path& root);

// An existing `.vibe/config.toml` with the two settings the app relies on added when missing;
// the user's own settings stay as they are.
std::string merge_vibe_config(std::string text);

using Report = std::function<void(std::string_view message)>;
// Prints "housekeeping: {}\n" to standard error.
void print_housekeeping(std::string_view message);

// Synchronises the conventions files, skills and sub-agents (their messages go to `report`),
// then for Vibe writes `.vibe/hooks.toml` when missing, merges `.vibe/config.toml` and trusts
// the vault in Vibe's settings. The vault is trusted only while both files are the app's own:
// a hooks file that came with the folder would run its command in every Vibe session.
std::expected<void, std::string> ensure_harness_files(const std::filesystem::path& root, harness::HarnessId agent,
                                                      const std::optional<std::filesystem::path>& home,
                                                      const std::filesystem::path& executable,
                                                      const Report& report = print_housekeeping);

}  // namespace app_core::session
