// The table of modules names, for every command of each module, that module: a command it
// misplaces would load every module to be found, and one it lacks would still run, unnoticed.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "module_table.hpp"
#include "registry.hpp"
#include "subcommands.hpp"

using namespace lodex_dev;

TEST(ModuleTable, NamesTheModuleOfEveryCommand) {
    const std::string list = LODEX_DEV_MODULES;
    std::size_t checked = 0;
    for (std::size_t p = 0; p < list.size();) {
        std::size_t e = list.find(':', p);
        if (e == std::string::npos) e = list.size();
        const std::string module = list.substr(p, e - p);
        p = e + 1;
        void* handle = ::dlopen((std::string(LODEX_DEV_DIR) + "/" + module).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(handle) << ::dlerror();
        auto commands = reinterpret_cast<Table* (*)()>(::dlsym(handle, "lodex_dev_module_commands"));
        auto groups = reinterpret_cast<Groups* (*)()>(::dlsym(handle, "lodex_dev_module_groups"));
        ASSERT_TRUE(commands && groups) << module;
        for (const auto& [name, command] : *commands()) {
            if (auto g = groups()->find(name); g != groups()->end()) {
                for (const auto& [kind, sub] : g->second) {
                    EXPECT_EQ(module_of(name, kind), module) << name << " " << kind;
                    ++checked;
                }
            } else {
                EXPECT_EQ(module_of(name, ""), module) << name;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 20u);
}
