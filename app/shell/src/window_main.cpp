// The window module's entry, loaded by `lodex` when no command-line mode was asked for.
#include <span>

#include "app_shell/shell.hpp"

extern "C" __attribute__((visibility("default"))) int lodex_window_main(int argc, char** argv) {
    return app_shell::run_app(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
