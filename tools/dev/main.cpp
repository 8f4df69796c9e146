#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "module_table.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "subcommands.hpp"

namespace {
using namespace lodex_dev;

// The commands of the libraries with heavy dependencies (the export stack, the tool server,
// the application core) live in modules beside the executable, loaded only when needed: a
// snapshot starts without Pango, Cairo or DuckDB in the process, a Word export without DuckDB
// or Pango and Cairo (the PDF export's own module has them).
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

struct Module {
    Table* commands = nullptr;
    Groups* groups = nullptr;
};

std::optional<Module> load_module(const std::string& name) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const auto file = self.parent_path() / name;
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        print_line(std::string("lodex-dev: ") + ::dlerror(), stderr);
        return std::nullopt;
    }
    using Commands = Table* (*)();
    using GroupsFn = Groups* (*)();
    auto commands = reinterpret_cast<Commands>(::dlsym(handle, "lodex_dev_module_commands"));
    auto groups = reinterpret_cast<GroupsFn>(::dlsym(handle, "lodex_dev_module_groups"));
    if (!commands || !groups) return std::nullopt;
    return Module{commands(), groups()};
}

}  // namespace

int main(int argc, char** argv) {
    const Table& own = commands();
    if (argc >= 2 && own.contains(argv[1])) return own.at(argv[1]).handler(Args(argv + 2, argv + argc));
    // The module the table names is loaded alone; the others only when it lacks the command.
    if (argc >= 2) {
        const std::string name(module_of(argv[1], argc >= 3 ? argv[2] : ""));
        if (const auto m = load_module(name); m && m->commands->contains(argv[1])) {
            const auto group = m->groups->find(argv[1]);
            if (group == m->groups->end() || (argc >= 3 && group->second.contains(argv[2])))
                return m->commands->at(argv[1]).handler(Args(argv + 2, argv + argc));
        }
    }
    Table all = own;
    Groups kinds;  // every module's kinds of each group, for the usage
    for (const auto& name : module_files()) {
        const auto m = load_module(name);
        if (!m) continue;
        if (argc >= 2 && m->commands->contains(argv[1])) {
            // A group's kinds may be spread over modules: one without the kind asked for passes.
            const auto group = m->groups->find(argv[1]);
            if (group == m->groups->end() || (argc >= 3 && group->second.contains(argv[2])))
                return m->commands->at(argv[1]).handler(Args(argv + 2, argv + argc));
        }
        all.insert(m->commands->begin(), m->commands->end());
        for (const auto& [group, ks] : *m->groups) kinds[group].insert(ks.begin(), ks.end());
    }
    if (argc >= 2 && kinds.contains(argv[1])) return group_usage(kinds.at(argv[1]));
    print_line("usage: lodex-dev COMMAND ...", stderr);
    for (const auto& [name, e] : all) print_line("  " + e.usage, stderr);
    return 2;
}
