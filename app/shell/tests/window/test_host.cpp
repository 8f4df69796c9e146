// The real window over a small host of its own, for the WebDriver tests and the start-up
// benchmark. It knows a handful of commands that exercise the bridge; it is not the core.
#include <fstream>
#include <span>
#include <thread>

#include <openssl/evp.h>

#include "app_shell/shell.hpp"

namespace {

using nlohmann::json;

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

std::optional<std::string> image_type(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".svg") return "image/svg+xml";
    return std::nullopt;
}

class TestHost final : public app_shell::CommandHost {
public:
    void attach(app_shell::EventSink& events) override { events_ = &events; }

    bool handle(app_shell::Invocation& call) override {
        const json* args = std::get_if<json>(&call.payload);
        if (call.name == "echo") {
            call.reply.succeed(args ? args->dump() : "null");
        } else if (call.name == "fail") {
            call.reply.fail("nothing to capture");
        } else if (call.name == "current_vault") {
            call.reply.succeed(root_.empty() ? "null" : info().dump());
        } else if (call.name == "open_vault") {
            if (!args || !args->contains("path") || !(*args)["path"].is_string()) {
                call.reply.fail("invalid args `path` for command `open_vault`");
                return true;
            }
            std::error_code ec;
            auto root = std::filesystem::canonical((*args)["path"].get<std::string>(), ec);
            if (ec) {
                call.reply.fail("not a folder");
                return true;
            }
            {
                std::lock_guard lock(mu_);
                root_ = root;
            }
            call.reply.succeed(info().dump());
        } else if (call.name == "emit") {
            // Events from a worker thread, then the answer: the page must see them in this order.
            std::thread([this, a = args ? *args : json::object(), reply = call.reply] {
                for (const auto& p : a.value("payloads", json::array()))
                    events_->emit(a.value("event", "stream"), p.dump());
                reply.succeed("null");
            }).detach();
        } else if (call.name == "slow") {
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
            auto name = call.headers.contains("name") ? call.headers.at("name") : std::string();
            call.reply.succeed(json{{"name", name}, {"size", body->size()}, {"sha256", hex_sha256(*body)}}.dump());
        } else {
            return false;
        }
        return true;
    }

    // A stand-in for the core's resolution: relative, no "..", inside the root after links,
    // an image by the resolved name.
    std::optional<app_shell::VaultImage> vault_image(const std::string& relative) override {
        std::filesystem::path root;
        {
            std::lock_guard lock(mu_);
            root = root_;
        }
        std::filesystem::path rel(relative);
        if (root.empty() || relative.empty() || rel.is_absolute()) return std::nullopt;
        for (const auto& part : rel)
            if (part == "..") return std::nullopt;
        std::error_code ec;
        auto resolved = std::filesystem::canonical(root / rel, ec);
        if (ec) return std::nullopt;
        auto [r, _] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
        if (r != root.end()) return std::nullopt;
        auto type = image_type(resolved);
        if (!type) return std::nullopt;
        return app_shell::VaultImage{resolved, *type};
    }

    void on_exit() override {
        if (const char* log = std::getenv("LODEX_TEST_EXIT_LOG")) std::ofstream(log, std::ios::app) << "exit\n";
    }

private:
    json info() const {
        std::lock_guard lock(mu_);
        return json{{"root", root_.string()}, {"name", root_.filename().string()}, {"vault_id", "01TESTVAULT"}};
    }

    app_shell::EventSink* events_ = nullptr;
    mutable std::mutex mu_;
    std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
    TestHost host;
    return app_shell::run(std::span<char* const>(argv, static_cast<std::size_t>(argc)), host);
}
