#include <span>

#include "app_core/hook.hpp"
#include "app_shell/shell.hpp"
#include "vault_mcp/documents.hpp"

int main(int argc, char** argv) {
    // Command-line modes are checked first, in this order; without one the application opens
    // its window.
    if (auto code = app_core::run_hook_from_args(argc, argv)) return *code;
    if (auto code = vault_mcp::documents::run_convert_from_args(argc, argv)) return *code;
    return app_shell::run_app(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
