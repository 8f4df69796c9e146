#include "registry.hpp"

#include "output.hpp"
#include "subcommands.hpp"

namespace lodex_dev {

Table& commands() {
    static Table table;
    return table;
}

Register::Register(std::string name, std::string usage, Handler handler) {
    commands().emplace(std::move(name), Command{std::move(usage), std::move(handler)});
}

int usage_error(const std::string& message) {
    print_line("lodex-dev: " + message, stderr);
    return 2;
}

int fail(const std::string& message) {
    print_line(message, stderr);
    return 1;
}

}  // namespace lodex_dev

#ifdef LODEX_DEV_MODULE
// The module's own table, found by the executable with dlsym.
extern "C" __attribute__((visibility("default"))) lodex_dev::Table* lodex_dev_module_commands() {
    return &lodex_dev::commands();
}
// The kinds of its command groups, so that the executable can find a group's kind in another module.
extern "C" __attribute__((visibility("default"))) lodex_dev::Groups* lodex_dev_module_groups() {
    return &lodex_dev::subcommand_groups();
}
#endif
