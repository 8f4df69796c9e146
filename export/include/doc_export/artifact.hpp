#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace doc_export {

// ---- Deck viewer shell ----------------------------------------------------------------
// HTML decks (pages whose slides carry the class `slide`) get one marked block holding the
// viewer's style sheet and script, so they open as a presentation in any browser.

// The start marker of the current block; recognition accepts any version after the "v".
inline constexpr std::string_view deck_shell_start = "<!-- lodex:deck-shell v1 -->";
inline constexpr std::string_view deck_shell_end = "<!-- /lodex:deck-shell -->";

// The page with the current block stamped in, or nothing when it needs no change: its block
// is already current, it is no deck, or it is a deck that navigates by a script of its own.
std::optional<std::string> stamp_deck_shell(std::string_view html);

// Stamps a file in place; whether it was rewritten, or "{path}: {err}". A symbolic link is
// left alone (not rewritten, nothing read).
std::expected<bool, std::string> stamp_deck_file(const std::filesystem::path& path);

// The page without its first complete block; unchanged when it has none.
std::string strip_deck_shell(std::string_view html);

// ---- Images and scripts of HTML artifacts ---------------------------------------------

// Turns a vault image path (`attachments/...`, `brand/...`) into a readable file, or says
// why not. In the application it is vault_core::image_path bound to the vault root.
using ImageResolver = std::function<std::expected<std::filesystem::path, std::string>(std::string_view vault_path)>;

// Replaces each quoted `src=` value and each `url()` argument that resolves to a vault image
// by a data URI of its bytes. `base` is the artifact's folder within the vault
// ("artifacts"). Never fails: a reference it cannot inline stays exactly as written.
std::string inline_images(std::string_view html, std::string_view base, const ImageResolver& resolve);

// A copy of the page that runs no script: script elements removed, event-handler attributes
// (`on...`) dropped, and attribute values that are `javascript:` URLs made inert.
std::string strip_scripts(std::string_view html);

}  // namespace doc_export
