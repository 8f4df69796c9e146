#include "app_shell/shell.hpp"

namespace app_shell {
namespace {

// The core as the window sees it. Until the command layer is wired in, no command is known.
// Wiring it: `attach` hands the sink to the application state's event emitter (`stream`,
// `vault-changed`); `handle` is the command dispatcher; `vault_image` takes the session lock,
// resolves the path with `resolve_in_vault` and the image test, and answers the path with its
// `image_type`; `on_exit` aborts the running conversation under the session lock.
class CoreHost final : public CommandHost {
public:
    void attach(EventSink&) override {}
    bool handle(Invocation&) override { return false; }
    std::optional<VaultImage> vault_image(const std::string&) override { return std::nullopt; }
    void on_exit() override {}
};

}  // namespace

int run_app(std::span<char* const> args) {
    CoreHost host;
    return run(args, host);
}

}  // namespace app_shell
