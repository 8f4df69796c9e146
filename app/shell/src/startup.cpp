/*
 * Takes a launch from its raw arguments to the running window. run resolves the vault paths, reads
 * the options, assembles the site and its policy on a thread of its own, checks that GTK can
 * start, and hands the results to run_window. When one of the steps it checks fails, it prints a
 * sentence to stderr and returns 101.
 */
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "app_shell/shell.hpp"
#include "assets.hpp"
#include "csp.hpp"
#include "trace.hpp"
#include "window.hpp"

namespace app_shell {
namespace {

// 8 × 1048576 = 8388608 bytes, the 8MiB that the message in run names.
constexpr std::size_t context_stack = 8u << 20;

std::expected<Context, std::string> assemble_context() {
    auto site = assets::Site::load(assets::embedded());
    if (!site) return std::unexpected(site.error());
    // Hashes the decompressed page, and must do so before the site is moved into the Context
    // below.
    auto hashes = csp::inline_script_hashes(site->page()->body);
    std::string policy = csp::policy(hashes);
    return Context{std::move(*site), std::move(policy)};
}

// Where the thread leaves its result; empty until assemble_context has returned.
struct Assembly {
    std::optional<std::expected<Context, std::string>> result;
};

}  // namespace

namespace {

std::string resolve_vault(std::string_view given, const std::filesystem::path& cwd) {
    std::filesystem::path path(given);
    if (given.empty() || path.is_absolute() || cwd.empty()) return std::string(given);
    // With cwd /home/a, notes/../b becomes /home/a/b. This works on the text alone, so a folder
    // that does not exist passes here and is refused by launch_folder.
    return (cwd / path).lexically_normal().string();
}

}  // namespace

Options parse_options(std::span<char* const> args, const std::filesystem::path& cwd) {
    Options o;
    // Starts at 1, as the first argument is the program's name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i] ? args[i] : "";
        if (a == "--automation") {
            o.automation = true;
        } else if (a == "--vault") {
            // A trailing --vault names no folder, as an empty one does: both are refused.
            const bool named = i + 1 < args.size() && args[i + 1];
            // ++i consumes the folder, so one spelled --automation is not read as an option. If
            // --vault is repeated, the last one counts.
            o.vault = named ? resolve_vault(args[++i], cwd) : std::string();
        }
    }
    return o;
}

std::vector<std::string> resolved_arguments(std::span<char* const> args, const std::filesystem::path& cwd) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        out.emplace_back(args[i] ? args[i] : "");
        // Pairs --vault with its folder just as parse_options does, so both read the same words.
        // The number of arguments stays the same: from /home/a, "lodex --vault b" gives "lodex
        // --vault /home/a/b".
        if (i > 0 && out.back() == "--vault" && i + 1 < args.size() && args[i + 1])
            out.push_back(resolve_vault(args[++i], cwd));
    }
    return out;
}

std::expected<std::string, std::string> launch_folder(const std::string& vault) {
    if (vault.empty()) return std::unexpected(std::string("No folder was named after --vault."));
    // resolve_vault leaves a relative path as it is only when cwd is empty.
    if (!std::filesystem::path(vault).is_absolute())
        return std::unexpected(std::string("The folder after --vault could not be found from where lodex started."));
    std::error_code ec;
    // canonical needs the path to exist, so a missing folder shows up as an error code here.
    auto real = std::filesystem::canonical(vault, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return std::unexpected(std::string("There is no such folder."));
    if (ec) return std::unexpected("That folder can\u2019t be read: " + ec.message() + ".");
    if (!std::filesystem::is_directory(real, ec)) return std::unexpected(std::string("That is not a folder."));
    return real.string();
}

int run(std::span<char* const> args, CommandHost& host) {
    std::error_code ec;
    // With an error code, a failure gives an empty path instead of an exception.
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    std::vector<std::string> words = resolved_arguments(args, cwd);
    std::vector<char*> argv;
    // These point into the strings of words, which must neither change nor go away while argv is
    // in use.
    for (auto& w : words) argv.push_back(w.data());
    Options options = parse_options(argv, cwd);

    // The embedded site is decompressed and its policy built on a thread with a large stack.
    Assembly assembly;
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack);
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "context-create");
            static_cast<Assembly*>(data)->result = assemble_context();
            return nullptr;
        },
        &assembly);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        return 101;
    }
    // The thread writes to assembly on this function's stack, so it has to end before the result
    // is read or run returns.
    pthread_join(thread, nullptr);
    if (!assembly.result || !*assembly.result) {
        std::fprintf(stderr, "creating the generated application context failed: %s\n",
                     assembly.result ? assembly.result->error().c_str() : "no result");
        return 101;
    }

    trace::mark("context assembled");

    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        if (display && *display)
            std::fprintf(stderr, "error while running the app: cannot open display %s\n", display);
        else
            std::fprintf(stderr, "error while running the app: no display is available (DISPLAY is not set)\n");
        return 101;
    }
    // The first star opens the optional, the second the expected; both were checked above.
    return run_window(**assembly.result, options, host, argv);
}

}  // namespace app_shell
