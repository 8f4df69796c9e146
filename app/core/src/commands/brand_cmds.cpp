// The brand, fonts, settings and link commands: setting up the vault's brand, its Office
// templates, the installed font families, the stock-photo key and opening https links.
#include <algorithm>
#include <array>
#include <filesystem>

#include "app_core/fonts.hpp"
#include "app_core/session.hpp"
#include "bodies.hpp"
#include "common/text.hpp"
#include "vault_core/index.hpp"
#include "vault_mcp/exports.hpp"

namespace fs = std::filesystem;

namespace app_core::commands::bodies {

namespace {

using session::Session;

constexpr std::string_view kInvalidKey = "The Pixabay API key contains invalid characters.";
constexpr std::string_view kOnlyHttps = "Only https:// links can be opened.";

bool is_template(std::string_view path) {
    constexpr std::array<std::string_view, 4> kExtensions{".potx", ".pptx", ".dotx", ".docx"};
    return std::any_of(kExtensions.begin(), kExtensions.end(),
                       [&](std::string_view ext) { return common::text::iends_with(path, ext); });
}

// A key goes into JSON and an HTTP query as it is: spaces, controls, quotes and backslashes
// would not survive either.
bool key_is_plain(std::string_view key) {
    return std::none_of(key.begin(), key.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b <= 0x20 || b == 0x22 || b == 0x5C;
    });
}

bool is_https_link(std::string_view url) {
    if (url.size() < 8 || !url.starts_with("https://")) return false;
    return std::none_of(url.begin(), url.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b < 0x21 || b == 0x7F;
    });
}

}  // namespace

Answer set_up_brand(Context& ctx, const Invocation&, Args&) {
    return with_vault(*ctx.state.session, [](Session& s) -> Answer {
        std::error_code ec;
        // Anything at the path counts, a folder or a dangling link too: it is never replaced.
        if (fs::exists(fs::symlink_status(s.vault.root / "brand" / "brand.md", ec))) {
            return vault_mcp::exports::to_json(vault_mcp::exports::BrandSetup{});
        }
        auto made = vault_mcp::exports::new_brand(s.vault.root);
        if (!made) return std::unexpected(made.error());
        for (const auto& file : made->second)
            if (auto w = s.vault.write_brand(file.path, file.bytes, vault_core::events::Actor::user()); !w)
                return std::unexpected(w.error().message());
        return vault_mcp::exports::to_json(made->first);
    });
}

Answer brand_templates(Context& ctx, const Invocation&, Args&) {
    return with_vault(*ctx.state.session, [](Session& s) -> Answer {
        common::ojson out = common::ojson::array();
        for (auto& path : vault_core::index::files(s.vault.root, "brand/templates"))
            if (is_template(path)) out.push_back(std::move(path));
        return out;
    });
}

Answer installed_fonts(Context& ctx, const Invocation&, Args&) {
    return ctx.dispatcher.blocking([]() -> Answer {
        common::ojson out = common::ojson::array();
        for (const auto& family : fonts::installed_families()) out.push_back(family);
        return out;
    });
}

Answer get_settings(Context& ctx, const Invocation&, Args&) { return to_json(session::app_settings(*ctx.app)); }

Answer set_pixabay_api_key(Context& ctx, const Invocation&, Args& args) {
    auto given = args.optional_text("key");
    if (!args.ok()) return std::unexpected(args.error());
    std::optional<std::string> key;
    if (given) {
        const std::string_view trimmed = common::text::trim_white(*given);
        if (!trimmed.empty()) {
            if (!key_is_plain(trimmed)) return std::unexpected(std::string(kInvalidKey));
            key = std::string(trimmed);
        }
    }
    // A key that wasn't saved isn't used either: the tool server keeps what the settings hold.
    auto saved = session::update_settings(*ctx.app, [&](Settings& s) { s.pixabay_api_key = key; });
    if (!saved) return std::unexpected(saved.error());

    // The running tool server's image tools take the new key from their next call on. Without
    // a usable session there is nothing running to tell.
    if (auto guard = ctx.state.session->lock(); guard && **guard && (**guard)->tool_server)
        (**guard)->tool_server->set_pixabay_key(key);

    return to_json(session::app_settings(*ctx.app));
}

Answer open_url(Context& ctx, const Invocation&, Args& args) {
    auto url = args.text("url");
    if (!args.ok()) return std::unexpected(args.error());
    const std::string_view link = common::text::trim_white(url);
    if (!is_https_link(link)) return std::unexpected(std::string(kOnlyHttps));
    if (auto opened = ctx.app->open_url(link); !opened) return std::unexpected(opened.error());
    return nullptr;
}

}  // namespace app_core::commands::bodies
