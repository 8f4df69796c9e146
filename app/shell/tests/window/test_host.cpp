// The real window over a small host of its own, for the WebDriver tests: a handful of commands
// that exercise the bridge, and a stand-in of the session over the core's own pieces (the vault,
// its path rules, a conversation with the agent named by TARNWICK_CLAUDE_BIN) so that vault
// images and quitting during a turn run the real code. It is not the command layer.
#include <fstream>
#include <span>
#include <thread>

#include <openssl/evp.h>

#include "app_core/conversation.hpp"
#include "app_core/paths.hpp"
#include "app_shell/shell.hpp"
#include "common/process.hpp"
#include "harness/agent.hpp"
#include "vault_core/vault.hpp"
#include "vault_mcp/server.hpp"

namespace {

using nlohmann::json;

// Each byte becomes two lower-case digits, high half first, so 0x3f gives "3f" and the 32 bytes of
// SHA-256 give 64 characters. The buffer has room for the longest digest, so the loop goes by len.
std::string hex_sha256(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

// Commands, vault_image and the pump thread share vault_ and conversation_, and mu_ guards them.
// Turn events travel from the conversation through the pump to events_, while the direct answer to
// a command goes through its own reply.
class TestHost final : public app_shell::CommandHost {
public:
    void attach(app_shell::EventSink& events) override { events_ = &events; }

    // True means the command was taken, even when it was answered with a failure or will be
    // answered later from another thread. False is left for a name that is not known here. args is
    // null when the payload is not JSON, as with the raw body of an attachment.
    bool handle(app_shell::Invocation& call) override {
        const json* args = std::get_if<json>(&call.payload);
        if (call.name == "echo") {
            call.reply.succeed(args ? args->dump() : "null");
        } else if (call.name == "fail") {
            call.reply.fail("nothing to capture");
        } else if (call.name == "current_vault") {
            call.reply.succeed(info().dump());
        } else if (call.name == "open_vault") {
            // The order of these tests matters: operator[] on const JSON needs the key to exist,
            // and get<std::string> throws on any other type.
            if (!args || !args->contains("path") || !(*args)["path"].is_string()) {
                call.reply.fail("invalid args `path` for command `open_vault`");
                return true;
            }
            auto data =
                std::filesystem::path(common::getenv_str("XDG_DATA_HOME").value_or("/tmp")) / "dev.tarnwick.stream";
            auto vault = vault_core::vault::Vault::init((*args)["path"].get<std::string>(), data);
            if (!vault) {
                call.reply.fail(vault.error().message());
                return true;
            }
            {
                // The vault is opened before the lock is taken, so image requests wait only for
                // the swap. The block must close before info(), which locks mu_ again, and a
                // std::mutex cannot be locked twice by one thread.
                std::lock_guard lock(mu_);
                vault_.emplace(std::move(*vault));
            }
            call.reply.succeed(info().dump());
        } else if (call.name == "ask") {
            ask(call, args ? *args : json::object());
        } else if (call.name == "emit") {
            // Events from a worker thread, then the answer: the page must see them in this order.
            std::thread([this, a = args ? *args : json::object(), reply = call.reply] {
                // Without "payloads" the loop runs zero times and just the answer is sent; without
                // "event" the events go out as "stream".
                for (const auto& p : a.value("payloads", json::array()))
                    events_->emit(a.value("event", "stream"), p.dump());
                reply.succeed("null");
            }).detach();
        } else if (call.name == "slow") {
            // Reply and arguments are captured by value, because handle returns at once and args
            // points into the call.
            std::thread([reply = call.reply, a = args ? *args : json::object()] {
                std::this_thread::sleep_for(std::chrono::milliseconds(a.value("ms", 200)));
                reply.succeed(a.dump());
            }).detach();
        } else if (call.name == "drop") {
            // Taken over and never answered.
        } else if (call.name == "add_attachment") {
            const std::string* body = std::get_if<std::string>(&call.payload);
            if (!body) {
                call.reply.fail("invalid args `body` for command `add_attachment`");
                return true;
            }
            // A missing header gives an empty name rather than a failure.
            auto name = call.headers.contains("name") ? call.headers.at("name") : std::string();
            call.reply.succeed(json{{"name", name}, {"size", body->size()}, {"sha256", hex_sha256(*body)}}.dump());
        } else {
            return false;
        }
        return true;
    }

    std::optional<app_shell::VaultImage> vault_image(const std::string& relative) override {
        std::filesystem::path root;
        {
            std::lock_guard lock(mu_);
            if (!vault_) return std::nullopt;
            // The root is copied so that the path can be resolved on disk after the lock is
            // released.
            root = vault_->root;
        }
        // The predicate admits paths with a known image type. A refused path gives nullopt, the
        // same answer as when no vault is open.
        auto real = app_core::resolve_in_vault(root, relative,
                                               [](std::string_view p) { return app_core::image_type(p).has_value(); });
        if (!real) return std::nullopt;
        return app_shell::VaultImage{*real, std::string(*app_core::image_type(real->string()))};
    }

    // As the application ends: a running turn is aborted under the lock, its events dropped.
    void on_exit() override {
        {
            std::lock_guard lock(mu_);
            if (conversation_ && vault_) conversation_->abort(*vault_);
        }
        // The lock has to be released by now: the pump takes mu_ to apply an update, so joining it
        // with the lock held could wait for ever. The stop request is noticed when the current
        // wait of at most 50 ms runs out.
        if (pump_.joinable()) {
            pump_.request_stop();
            pump_.join();
        }
        // The pump uses conversation_, so it is destroyed only after the join.
        conversation_.reset();
        if (server_) server_->stop();
        // Opened for appending, so each exit adds a line to those already there.
        if (const char* log = std::getenv("LODEX_TEST_EXIT_LOG")) std::ofstream(log, std::ios::app) << "exit\n";
    }

private:
    // Locks mu_ itself, so no caller may hold it. With no vault open the result is JSON null,
    // which current_vault passes on as a success.
    json info() const {
        std::lock_guard lock(mu_);
        if (!vault_) return nullptr;
        return json{{"root", vault_->root.string()},
                    {"name", vault_->root.filename().string()},
                    {"vault_id", vault_->state.vault_id}};
    }

    void emit(const std::vector<app_core::UiEvent>& events) {
        for (const auto& e : events) events_->emit("stream", common::dump_compact(app_core::to_json(e)));
    }

    // A request as the application runs it, on the main thread for brevity.
    void ask(app_shell::Invocation& call, const json& args) {
        if (!args.contains("text") || !args["text"].is_string()) {
            call.reply.fail("invalid args `text` for command `ask`");
            return;
        }
        std::optional<std::string> topic;
        // A topic that is not a string counts as absent and does not fail the request.
        if (args.contains("topic") && args["topic"].is_string()) topic = args["topic"].get<std::string>();
        std::unique_lock lock(mu_);
        if (!vault_) {
            call.reply.fail("no vault is open");
            return;
        }
        // Server and conversation are made on the first request and kept for later ones. Each
        // failure below returns before conversation_ is set, so the next request tries again from
        // the start.
        if (!conversation_) {
            auto status = harness::detect(harness::HarnessId::Claude, common::getenv_str("HOME").value_or("/"));
            if (!status.binary) {
                call.reply.fail("Claude was not found");
                return;
            }
            auto server = vault_mcp::VaultMcpServer::start_with_config(vault_->root, std::nullopt, std::nullopt);
            if (!server) {
                call.reply.fail(server.error());
                return;
            }
            server_.emplace(std::move(*server));
            harness::StartOptions options;
            options.cwd = vault_->root;
            // The two are joined both ways: the agent is given the server's configuration and the
            // conversation its turn topics, then the server gets the conversation's observer.
            options.mcp_servers["vault"] = server_->mcp_config();
            conversation_ = std::make_unique<app_core::Conversation>(
                harness::driver(harness::HarnessId::Claude, *status.binary), options, server_->turn_topics());
            server_->set_tool_observer(conversation_->mcp_observer());
        }
        auto asked = conversation_->ask(*vault_, args["text"].get<std::string>(), topic);
        if (!asked) {
            call.reply.fail(asked.error());
            return;
        }
        // Sent before the new pump starts, so the page sees the turn as busy ahead of the events
        // that pump delivers.
        emit({app_core::BusyEvent{asked->request.turn}});
        // Assigning to pump_ stops and joins the thread it held before. That thread may be waiting
        // for mu_ to apply a last update, so keeping the lock across the assignment could
        // deadlock.
        lock.unlock();
        // Without an update channel the pump already in place is left alone.
        if (asked->updates)
            pump_ = std::jthread([this, rx = std::make_shared<app_core::ConversationUpdates>(
                                            std::move(*asked->updates))](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    common::RecvStatus status;
                    auto update = rx->recv_for(std::chrono::milliseconds(50), &status);
                    // An empty result means either a closed channel or a timeout, and the status
                    // tells them apart. Closed ends the thread, while a timeout goes round again
                    // to look at the stop token.
                    if (status == common::RecvStatus::Closed) return;
                    if (!update) continue;
                    std::vector<app_core::UiEvent> events;
                    {
                        std::lock_guard lock(mu_);
                        if (!conversation_ || !vault_) return;
                        events = conversation_->on_update(*vault_, *update);
                    }
                    // Emitted after the lock is released, so a slow sink does not hold up the
                    // commands.
                    emit(events);
                }
            });
        // The pump may already be running, so events of the turn can reach the page before this
        // answer.
        call.reply.succeed(common::dump_compact(app_core::to_json(app_core::StreamEntry(asked->request))));
    }

    app_shell::EventSink* events_ = nullptr;
    mutable std::mutex mu_;
    std::optional<vault_core::vault::Vault> vault_;
    std::optional<vault_mcp::VaultMcpServer> server_;
    std::unique_ptr<app_core::Conversation> conversation_;
    // Declared last so that it is destroyed first: its destructor stops and joins the thread while
    // the mutex, vault and conversation it uses still exist.
    std::jthread pump_;
};

}  // namespace

int main(int argc, char** argv) {
    TestHost host;
    return app_shell::run(std::span<char* const>(argv, static_cast<std::size_t>(argc)), host);
}
