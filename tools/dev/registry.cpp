#include <cstdio>

#include "registry.hpp"

namespace lodex_dev {

Table& commands() {
    static Table table;
    return table;
}

Register::Register(std::string name, std::string usage, Handler handler) {
    commands().emplace(std::move(name), Command{std::move(usage), std::move(handler)});
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "lodex-dev: %s\n", message.c_str());
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

}  // namespace lodex_dev

#ifdef LODEX_DEV_MODULE
// The module's own table, found by the executable with dlsym.
extern "C" __attribute__((visibility("default"))) lodex_dev::Table* lodex_dev_module_commands() {
    return &lodex_dev::commands();
}
#endif
