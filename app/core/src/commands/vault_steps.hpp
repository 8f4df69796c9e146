#pragma once
// Reads of the open vault that command bodies make under the session lock before they work
// without it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app_core/commands/frame.hpp"
#include "app_core/paths.hpp"
#include "app_core/session.hpp"

namespace app_core::commands::bodies {

// The open vault's root.
inline std::expected<std::filesystem::path, std::string> root_step(Context& ctx) {
    return with_vault(*ctx.state.session, [](session::Session& s) { return s.vault.root; });
}

// The open vault's root, once `path` is known to be a relative path that stays inside it.
inline std::expected<std::filesystem::path, std::string> checked_root_step(Context& ctx, std::string_view path) {
    return with_vault(*ctx.state.session,
                      [&](session::Session& s) -> std::expected<std::filesystem::path, std::string> {
                          if (auto checked = safe_rel(path); !checked) return std::unexpected(checked.error());
                          return s.vault.root;
                      });
}

}  // namespace app_core::commands::bodies
