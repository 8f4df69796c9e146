#pragma once
// The hook mode: `<executable> hook frontmatter [vault root]`, run by the agent after its tool
// calls to check the front matter of the markdown files changed in the running turn.
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace app_core {

struct HookIo {
    // All of standard input as text; called once, and only by the front-matter hook.
    std::function<std::string()> read_input;
    // CLAUDE_PROJECT_DIR, when set and UTF-8 text.
    std::optional<std::string> project_dir;
    // Standard error.
    std::function<void(std::string_view)> error;
};

// `args` are the arguments after the executable's name. Nothing when they don't start with
// "hook"; otherwise the exit code: 0 (nothing to say), 2 (feedback given), 1 (unknown hook).
std::optional<int> run_hook(std::span<const std::string> args, const HookIo& io);

// The same with the process's own arguments, standard input, environment and standard error.
std::optional<int> run_hook_from_args(int argc, char** argv);

}  // namespace app_core
