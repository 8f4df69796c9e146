#pragma once
// The application's instructions to the main agent: the preamble kept in the vault's
// conventions files and the system prompt Claude Code starts with.
#include <string>
#include <string_view>

namespace app_core::conversation {

inline constexpr int kPreambleVersion = 7;
// Any version of the block starts with this text.
inline constexpr std::string_view kPreambleStartPrefix = "<!-- lodex:app-preamble v";
inline constexpr std::string_view kPreambleEnd = "<!-- /lodex:app-preamble -->";

// The base instructions, the shell or no-shell paragraph, and the working rules.
std::string app_preamble(bool no_shell);

// The preamble followed by the vault's conventions text without its preamble blocks.
std::string system_prompt(std::string_view conventions, bool no_shell);

// The text with every preamble block removed. A start marker without an end marker loses
// only the marker itself: the text after it is the user's as far as anyone can tell.
std::string strip_preamble_block(std::string_view text);

// The text with its blocks removed and the current block appended at its end.
std::string ensure_preamble_block(std::string_view text, bool no_shell);

// The current block: start marker, preamble, end marker, final newline.
std::string preamble_block(bool no_shell);

}  // namespace app_core::conversation
