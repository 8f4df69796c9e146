#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app_core/hook.hpp"
#include "vault_mcp/documents.hpp"
#include "vault_mcp/sheets.hpp"

namespace {

// The window's stack (WebKitGTK, GTK, DuckDB and the rest) is a module beside the executable,
// loaded only to open the window: the hook and converter modes run after every agent edit and
// document read, and loading those libraries would be most of their time.
constexpr const char* kWindowModule = "lodex-window.so";
constexpr const char* kQueryModule = "lodex-query.so";

std::string own_folder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Runs the entry point of a module beside the executable (or in ../lib/lodex when installed).
int run_module(const char* module, const char* entry_name, const char* what, int argc, char** argv) {
    const std::string folder = own_folder();
    void* handle = nullptr;
    // The loader's own reason for the first module that is there: one that exists but can't be
    // loaded is the problem, not the absence of the other.
    std::string reason;
    bool found = false;
    for (const std::string& candidate : {folder + module, folder + "../lib/lodex/" + module}) {
        handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
        const char* why = ::dlerror();
        const bool there = ::access(candidate.c_str(), F_OK) == 0;
        if (reason.empty() || (there && !found)) reason = why ? why : candidate + ": can't be loaded";
        found = found || there;
    }
    if (!handle) {
        std::fprintf(stderr, "lodex can't start %s: %s\n", what, reason.c_str());
        return 1;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, entry_name));
    if (!entry) {
        std::fprintf(stderr, "lodex can't start %s: %s has no entry point\n", what, module);
        return 1;
    }
    return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    // Command-line modes are checked first, in this order; without one the application opens
    // its window.
    if (auto code = app_core::run_hook_from_args(argc, argv)) return *code;
    if (auto code = vault_mcp::documents::run_convert_from_args(argc, argv)) return *code;
    // The tool server's reader of xls workbooks, run for each one it loads.
    if (auto code = vault_mcp::sheets::run_xls_cells_from_args(argc, argv)) return *code;
    // The tool server's queries, each in a confined process of its own.
    if (argc >= 2 && std::string(argv[1]) == "query-sql")
        return run_module(kQueryModule, "lodex_query_main", "a query", argc, argv);
    return run_module(kWindowModule, "lodex_window_main", "its window", argc, argv);
}
