#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_shell/host.hpp"

namespace app_shell {

struct Options {
    // Lets WebKitWebDriver drive the window (tests only).
    bool automation = false;
    // The folder `--vault` named, which the window opens as its vault at start, as the page's
    // folder choice would: resolved against the launch's own current folder, and empty when the
    // argument was empty or missing.
    std::optional<std::string> vault;
};

// The options among the arguments; everything else is ignored, as the application has no others.
// A relative vault folder is taken from `cwd`, the launching process's current folder; with no
// `cwd` it stays relative, and is refused by launch_folder.
Options parse_options(std::span<char* const> args, const std::filesystem::path& cwd);

// The arguments with every `--vault` folder resolved against `cwd`: a later launch hands them to
// the running window, which must never resolve them against its own current folder.
std::vector<std::string> resolved_arguments(std::span<char* const> args, const std::filesystem::path& cwd);

// The vault folder a launch named, as the vault's own folder (symbolic links resolved), or the
// sentence that refuses it: a vault is opened from a folder that exists, never created by a
// launch whose folder was mistyped, empty or missing.
std::expected<std::string, std::string> launch_folder(const std::string& vault);

// Builds the window and runs the event loop until the application ends; answers the exit status.
// Once per user session: while a window runs, a later launch hands it its arguments (the window
// comes to the front and opens the vault they name) and ends with status 0.
int run(std::span<char* const> args, CommandHost& host);

// The application as `lodex` runs it, over the core.
int run_app(std::span<char* const> args);

}  // namespace app_shell
