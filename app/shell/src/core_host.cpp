#include "app_shell/shell.hpp"

namespace app_shell {
namespace {

// The core as the window sees it. Until the command layer is wired in, no command is known.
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
