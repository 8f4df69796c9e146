#pragma once
// Reading and writing the files the application keeps for the agents inside the vault: never
// through a symbolic link, never outside the canonical root, always replaced atomically.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app_core::detail {

struct Existing {
    enum class State { Missing, Text, Unreadable };
    State state = State::Missing;
    std::string text;  // Text only: the content, valid UTF-8
};

// The vault root in canonical form, or the system's sentence.
std::expected<std::filesystem::path, std::string> canonical_root(const std::filesystem::path& root);

// The file at `rel` under the canonical root; an error sentence when it is, or lies behind, a
// symbolic link. A file that can't be read, or isn't UTF-8 text, is Unreadable.
std::expected<Existing, std::string> read_existing(const std::filesystem::path& root, std::string_view rel);

// Creates the missing folders (0777 before the umask) and replaces the file atomically. With
// `was`, the file must still be as read_existing found it (missing, or holding that text) when
// it is replaced; a rewrite made meanwhile, by the agent or an editor, is left as it is.
std::expected<void, std::string> write_file(const std::filesystem::path& root, std::string_view rel,
                                            std::string_view text, const Existing* was = nullptr);

}  // namespace app_core::detail
