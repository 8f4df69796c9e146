#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "output.hpp"
#include "registry.hpp"

namespace {
using namespace lodex_dev;

// The commands of the libraries with heavy dependencies (the export stack, the tool server,
// the application core) live in modules beside the executable, one per library, loaded only
// when needed: a snapshot starts without Pango, Cairo or DuckDB in the process, an export
// without DuckDB.
std::vector<std::string> module_files() {
    std::vector<std::string> out;
#ifdef LODEX_DEV_MODULES
    const std::string list = LODEX_DEV_MODULES;
    for (std::size_t p = 0; p <= list.size();) {
        std::size_t e = list.find(':', p);
        if (e == std::string::npos) e = list.size();
        if (e > p) out.push_back(list.substr(p, e - p));
        p = e + 1;
    }
#endif
    return out;
}

Table* load_module(const std::string& name) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return nullptr;
    const auto file = self.parent_path() / name;
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        print_line(std::string("lodex-dev: ") + ::dlerror(), stderr);
        return nullptr;
    }
    using Fn = Table* (*)();
    auto fn = reinterpret_cast<Fn>(::dlsym(handle, "lodex_dev_module_commands"));
    return fn ? fn() : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const Table& own = commands();
    if (argc >= 2 && own.contains(argv[1])) return own.at(argv[1]).handler(Args(argv + 2, argv + argc));
    Table all = own;
    for (const auto& name : module_files()) {
        const Table* more = load_module(name);
        if (!more) continue;
        if (argc >= 2 && more->contains(argv[1])) return more->at(argv[1]).handler(Args(argv + 2, argv + argc));
        all.insert(more->begin(), more->end());
    }
    print_line("usage: lodex-dev COMMAND ...", stderr);
    for (const auto& [name, e] : all) print_line("  " + e.usage, stderr);
    return 2;
}
