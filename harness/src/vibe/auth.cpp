#include "harness/vibe/auth.hpp"

#include <fmt/format.h>
#include <cstdlib>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "harness/vibe/detect.hpp"

namespace harness::vibe::auth {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kDelegated = "browser-auth-delegated";
constexpr std::string_view kPlain = "browser-auth";

bool offered(const std::vector<std::string>& methods, std::string_view id) {
    for (const auto& m : methods)
        if (m == id) return true;
    return false;
}

std::expected<void, std::string> plain(Acp& acp) {
    auto r = acp.call_with_timeout("authenticate", {{"methodId", kPlain}}, 900s);
    if (!r) return std::unexpected(r.error().message());
    return {};
}

}  // namespace

std::expected<Connection, std::string> connect(const fs::path& program, const fs::path& cwd) {
    auto env = detect::clean_env(program);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS", "BROWSER"}) {
        const char* v = std::getenv(name);
        if (v && common::utf8::valid(v)) env.emplace_back(name, v);
    }
    auto acp = Acp::spawn(program, {}, env, cwd);
    if (!acp) return std::unexpected(acp.error().message());

    const common::json params = {{"clientCapabilities", {{"_meta", {{kDelegated, true}}}}},
                                 {"clientInfo", {{"name", "tarnwick"}, {"title", "tarnwick"}, {"version", "0.1.0"}}},
                                 {"protocolVersion", 1}};
    auto init = (*acp)->call_with_timeout("initialize", params, 30s);
    if (!init)
        return std::unexpected(fmt::format("vibe-acp didn\u2019t answer initialize: {}", init.error().message()));

    Connection conn{std::move(*acp), {}};
    if (init->is_object() && init->contains("authMethods") && (*init)["authMethods"].is_array())
        for (const auto& m : (*init)["authMethods"])
            if (m.is_object() && m.contains("id") && m["id"].is_string())
                conn.methods.push_back(m["id"].get<std::string>());
    return conn;
}

std::expected<void, std::string> sign_in(const std::shared_ptr<Acp>& acp, const std::vector<std::string>& methods,
                                         const Opener& open) {
    if (offered(methods, kDelegated)) {
        auto start =
            acp->call_with_timeout("authenticate", {{"_meta", {{"action", "start"}}}, {"methodId", kDelegated}}, 30s);
        if (!start) return std::unexpected(start.error().message());
        const common::json::json_pointer at("/_meta/browser-auth-delegated");
        const common::json* info = start->is_object() && start->contains(at) ? &start->at(at) : nullptr;
        if (info && info->is_object() && info->contains("signInUrl") && (*info)["signInUrl"].is_string() &&
            info->contains("attemptId") && (*info)["attemptId"].is_string()) {
            const std::string url = (*info)["signInUrl"].get<std::string>();
            if (auto ok = validate_sign_in_url(url); !ok) return ok;
            if (open(url)) {
                auto done =
                    acp->call_with_timeout("authenticate",
                                           {{"_meta", {{"action", "complete"}, {"attemptId", (*info)["attemptId"]}}},
                                            {"methodId", kDelegated}},
                                           900s);
                if (!done) return std::unexpected(done.error().message());
                return {};
            }
            // The browser could not be opened: the agent may still open one itself.
        }
    }
    if (offered(methods, kPlain)) return plain(*acp);
    return std::unexpected(
        "this Mistral Vibe offers no browser sign-in over ACP; run `vibe --setup` in Terminal and check again");
}

std::expected<void, std::string> validate_sign_in_url(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f)
            return std::unexpected("refusing sign-in URL containing whitespace or control characters");
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return std::unexpected(fmt::format("refusing non-https sign-in URL: {}", url));
    std::string_view rest = url.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find_first_of("@\\") != std::string_view::npos)
        return std::unexpected(fmt::format("refusing sign-in URL with invalid authority: {}", url));
    std::string_view host = authority;
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos)
            return std::unexpected(fmt::format("refusing sign-in URL with invalid port: {}", url));
    }
    const std::string h = common::text::ascii_lower(host);
    const std::string dot_domain = "." + std::string(kSignInDomain);
    const bool on_domain = h == kSignInDomain || h.ends_with(dot_domain);
    if (!on_domain || h.starts_with('.') || h.find("..") != std::string::npos)
        return std::unexpected(fmt::format("refusing sign-in URL for untrusted host: {}", h));
    return {};
}

}  // namespace harness::vibe::auth
