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

constexpr std::size_t context_stack = 8u << 20;

std::expected<Context, std::string> assemble_context() {
    auto site = assets::Site::load(assets::embedded());
    if (!site) return std::unexpected(site.error());
    auto hashes = csp::inline_script_hashes(site->page()->body);
    std::string policy = csp::policy(hashes);
    return Context{std::move(*site), std::move(policy)};
}

struct Assembly {
    std::optional<std::expected<Context, std::string>> result;
};

}  // namespace

Options parse_options(std::span<char* const> args, const std::filesystem::path& cwd) {
    Options o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i] ? args[i] : "";
        if (a == "--automation") {
            o.automation = true;
        } else if (a == "--vault" && i + 1 < args.size() && args[i + 1]) {
            std::filesystem::path given(args[++i]);
            if (!cwd.empty()) {
                o.vault = (cwd / given).string();
                continue;
            }
            std::error_code ec;
            auto p = std::filesystem::absolute(given, ec);
            o.vault = ec ? std::string(args[i]) : p.string();
        }
    }
    return o;
}

int run(std::span<char* const> args, CommandHost& host) {
    Options options = parse_options(args);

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
    return run_window(**assembly.result, options, host, args);
}

}  // namespace app_shell
