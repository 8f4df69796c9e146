#include <cstdio>

#include "app_core/hook.hpp"

int main(int argc, char** argv) {
    // Command-line modes are checked first; without one the application opens its window.
    if (auto code = app_core::run_hook_from_args(argc, argv)) return *code;
    std::fprintf(stderr, "lodex: the application window is not built yet\n");
    return 1;
}
