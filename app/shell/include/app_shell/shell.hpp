#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app_shell/host.hpp"

namespace app_shell {

struct Options {
    // Lets WebKitWebDriver drive the window (tests only).
    bool automation = false;
    // A folder the window opens as its vault at start, as the page's folder choice would.
    std::optional<std::string> vault;
};

// The options among the arguments; everything else is ignored, as the application has no others.
// A relative vault folder is taken from `cwd`, the current folder when it is empty.
Options parse_options(std::span<char* const> args, const std::filesystem::path& cwd = {});

// Builds the window and runs the event loop until the application ends; answers the exit status.
// Once per user session: while a window runs, a later launch hands it its arguments (the window
// comes to the front and opens the vault they name) and ends with status 0.
int run(std::span<char* const> args, CommandHost& host);

// The application as `lodex` runs it, over the core.
int run_app(std::span<char* const> args);

}  // namespace app_shell
