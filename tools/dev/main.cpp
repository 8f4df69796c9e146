#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "registry.hpp"

namespace {
using namespace lodex_dev;

// Commands of the libraries with heavy dependencies (the export stack, the tool server, the
// application core) live in a module beside the executable, loaded only when one of them runs:
// a snapshot or a layout check then starts without Pango, Cairo or DuckDB in the process.
Table* module_commands() {
#ifdef LODEX_DEV_MODULE_FILE
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return nullptr;
    const auto file = self.parent_path() / LODEX_DEV_MODULE_FILE;
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "lodex-dev: %s\n", ::dlerror());
        return nullptr;
    }
    using Fn = Table* (*)();
    auto fn = reinterpret_cast<Fn>(::dlsym(handle, "lodex_dev_module_commands"));
    return fn ? fn() : nullptr;
#else
    return nullptr;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const Table& own = commands();
    if (argc >= 2 && own.contains(argv[1])) return own.at(argv[1]).handler(Args(argv + 2, argv + argc));
    const Table* more = module_commands();
    if (argc >= 2 && more && more->contains(argv[1])) return more->at(argv[1]).handler(Args(argv + 2, argv + argc));
    Table all = own;
    if (more) all.insert(more->begin(), more->end());
    std::fprintf(stderr, "usage: lodex-dev COMMAND ...\n");
    for (const auto& [name, e] : all) std::fprintf(stderr, "  %s\n", e.usage.c_str());
    return 2;
}
