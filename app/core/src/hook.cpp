/*
 * Runs the program as an agent's hook when its first argument is "hook". run_hook_from_args
 * connects the real standard input, environment and standard error, and run_hook decides through
 * those callbacks alone, so it can be driven without a process. It finds the vault's root, checks
 * the frontmatter of the turn's files and turns the result into an exit code.
 */
#include "app_core/hook.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/json.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "vault_core/hooks.hpp"

namespace app_core {
namespace {

// The agent's hook input names the tool call; a larger one can only hold a tool's output, which
// the check doesn't need. The rest is read and dropped so the agent never sees a broken pipe.
constexpr std::size_t kMaxInput = 64 * 1024 * 1024;

std::string read_stdin() {
    std::string text;
    std::vector<char> buf(64 * 1024);
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
        // A signal can interrupt the read before any data arrives; that is no end of input, so it
        // tries again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // At the cap the loop goes on reading but keeps nothing. With 10 bytes of room left, a
        // read of 65536 bytes adds 10.
        if (text.size() < kMaxInput) text.append(buf.data(), std::min<std::size_t>(n, kMaxInput - text.size()));
    }
    return text;
}

// Input that isn't a JSON object, or has no string under "cwd", gives no folder and no error.
std::optional<std::string> input_cwd(const std::string& input) {
    auto j = common::parse(input);
    if (!j || !j->is_object()) return std::nullopt;
    auto it = j->find("cwd");
    if (it == j->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The hook's name as the refusal shows it: None, or Some("name") with backslash escapes.
std::string shown_name(const std::optional<std::string>& name) {
    if (!name) return "None";
    std::string out = "Some(\"";
    for (char c : common::utf8::lossy(*name)) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
    return out + "\")";
}

}  // namespace

// No value means the arguments aren't for a hook. Otherwise it is the exit code: 0 for nothing to
// report, 1 for an unknown hook, 2 for frontmatter problems, with the feedback on the error
// output.
std::optional<int> run_hook(std::span<const std::string> args, const HookIo& io) {
    if (args.empty() || args[0] != "hook") return std::nullopt;
    if (args.size() < 2 || args[1] != "frontmatter") {
        io.error(fmt::format("unknown hook: {}\n",
                             shown_name(args.size() > 1 ? std::optional<std::string>(args[1]) : std::nullopt)));
        return 1;
    }
    // Read even when an argument already names the root, so that the agent can finish writing.
    const std::string input = io.read_input ? io.read_input() : std::string();
    std::optional<std::string> root;
    // The most explicit source wins: the argument, then the project folder, then the "cwd" of the
    // input.
    if (args.size() > 2)
        root = args[2];
    else if (io.project_dir)
        root = io.project_dir;
    else
        root = input_cwd(input);
    if (!root) return 0;
    const auto problems = vault_core::hooks::check_turn_frontmatter(*root);
    if (problems.empty()) return 0;
    io.error(vault_core::hooks::frontmatter_feedback(problems) + "\n");
    return 2;
}

std::optional<int> run_hook_from_args(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    if (args.empty() || args[0] != "hook") return std::nullopt;
    HookIo io;
    io.read_input = read_stdin;
    // A folder name that isn't UTF-8 is passed over, which leaves the choice to the input's "cwd".
    if (auto dir = common::getenv_str("CLAUDE_PROJECT_DIR"); dir && common::utf8::valid(*dir)) io.project_dir = dir;
    io.error = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
    return run_hook(args, io);
}

}  // namespace app_core
