#include <gio/gio.h>

#include <mutex>

#include "app_core/commands/frame.hpp"
#include "app_core/commands/sign_in.hpp"
#include "app_core/paths.hpp"
#include "app_core/session.hpp"
#include "app_core/settings.hpp"
#include "app_shell/shell.hpp"

namespace app_shell {
namespace {

// What the core reaches of the running application: the per-user data folder, the page's
// events, the system's URL opener and this executable.
class ShellApp final : public app_core::AppHandle {
public:
    std::expected<std::filesystem::path, std::string> data_dir() const override {
        auto dir = app_core::data_dir();
        if (!dir) return std::unexpected(std::string("the application's data folder can't be found: HOME is not set"));
        return *dir;
    }
    std::expected<void, std::string> emit(std::string_view event, const common::ojson& payload) override {
        std::string text;
        try {
            text = common::dump_compact(payload);
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
        std::lock_guard lock(mu_);
        if (!sink_) return std::unexpected(std::string("the window is not open"));
        sink_->emit(event, std::move(text));
        return {};
    }
    std::expected<void, std::string> open_url(std::string_view url) override {
        GError* error = nullptr;
        const std::string uri(url);
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
        std::string why = error ? error->message : "no application opens it";
        if (error) g_error_free(error);
        return std::unexpected(why);
    }
    std::expected<std::filesystem::path, std::string> executable() const override {
        return app_core::current_executable();
    }
    void attach(EventSink* sink) {
        std::lock_guard lock(mu_);
        sink_ = sink;
    }

private:
    std::mutex mu_;
    EventSink* sink_ = nullptr;
};

// The core as the window sees it: the command dispatcher, the vault's images, and the end of
// a running turn when the application ends.
class CoreHost final : public CommandHost {
public:
    void attach(EventSink& events) override {
        app_->attach(&events);
        dispatcher_ = std::make_unique<app_core::commands::Dispatcher>(app_, state());
    }

    bool handle(Invocation& call) override {
        if (!dispatcher_) return false;
        app_core::commands::Invocation inv;
        inv.name = call.name;
        if (const auto* json = std::get_if<nlohmann::json>(&call.payload)) {
            inv.args = common::ojson::parse(json->dump());
        } else {
            inv.body = std::get<std::string>(call.payload);
        }
        inv.headers = call.headers;
        return dispatcher_->handle(
            std::move(inv),
            [reply = call.reply](std::expected<std::string, std::string> answer) { reply.send(std::move(answer)); });
    }

    std::optional<VaultImage> vault_image(const std::string& relative) override {
        // Resolved under the session lock: a vault opened meanwhile never gets a path resolved
        // in the folder it replaced.
        auto guard = state().session->lock();
        if (!guard || !**guard) return std::nullopt;
        auto real = app_core::resolve_in_vault((**guard)->vault.root, relative,
                                               [](std::string_view p) { return app_core::image_type(p).has_value(); });
        if (!real) return std::nullopt;
        auto type = app_core::image_type(real->string());
        if (!type) return std::nullopt;
        return VaultImage{*real, std::string(*type)};
    }

    // A running turn ends as cancelled and the sign-ins stop before the calls under way are
    // waited for, and those get a bounded time: quitting never waits for an export or an agent
    // start to finish. The page is going away, so the turn's events are not sent.
    void on_exit() override {
        app_->attach(nullptr);
        if (dispatcher_) {
            // Calls still running keep using the state until the process ends.
            if (!app_core::commands::quit(*dispatcher_, state(), std::chrono::seconds(3))) (void)owned_state_.release();
        } else {
            app_core::commands::end_sign_ins(state());
            if (auto guard = state().session->lock()) {
                if (**guard && (**guard)->conversation) (**guard)->conversation->abort((**guard)->vault);
                (**guard).reset();
            }
        }
        app_core::session::wait_for_ended_sessions(std::chrono::seconds(6));
    }

private:
    std::shared_ptr<ShellApp> app_ = std::make_shared<ShellApp>();
    app_core::session::AppState& state() { return *state_; }
    std::unique_ptr<app_core::session::AppState> owned_state_ = std::make_unique<app_core::session::AppState>();
    app_core::session::AppState* state_ = owned_state_.get();
    std::unique_ptr<app_core::commands::Dispatcher> dispatcher_;
};

}  // namespace

int run_app(std::span<char* const> args) {
    CoreHost host;
    return run(args, host);
}

}  // namespace app_shell
