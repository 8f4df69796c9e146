#pragma once
// File access for the tool server's own reads and writes in the vault. An agent with a shell
// can replace any folder by a symbolic link, so reads never pass through a link that leaves
// the vault and writes never pass through a link at all; every path is opened component by
// component, so a link swapped in after a check is refused too.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/nofollow.hpp"

namespace vault_mcp::vault_fs {

template <class T>
using Result = std::expected<T, std::string>;

// Whether `path` lies in `folder`, compared component-wise (so /vault2/x is not in /vault).
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The canonical path of `rel` under the vault root, refused with "{rel} leads outside the
// vault" when a link takes it out; otherwise the system's sentence.
Result<std::filesystem::path> resolve_inside(const std::filesystem::path& root, std::string_view rel);

// The most a read here takes whole; a larger file is refused with "is too big to read: {size}
// MB, and the limit is {limit} MB".
inline constexpr std::uint64_t kMaxReadBytes = 64ull << 20;

// Opens a regular file by its canonical path, refusing any link met on the way (a swap since
// the path was resolved). A folder, a pipe or a device is refused without blocking.
Result<common::nofollow::Fd> open_canonical(const std::filesystem::path& canonical);

// open_canonical, then the whole file, within `max_bytes`.
Result<std::string> read_canonical(const std::filesystem::path& canonical, std::uint64_t max_bytes = kMaxReadBytes);

// resolve_inside, then read_canonical.
Result<std::string> read(const std::filesystem::path& root, std::string_view rel,
                         std::uint64_t max_bytes = kMaxReadBytes);

enum class Kind { Missing, Regular, Link, Other };
// What is at `rel` (a "/"-separated path without empty, "." or ".." pieces), links not
// followed; Link also when a folder on the way is one.
Result<Kind> kind(const std::filesystem::path& root, std::string_view rel);

enum class Mode {
    Exclusive,  // the file must not exist yet
    Replace,    // an existing file is replaced whole
};
// Writes the bytes to a temporary sibling, syncs it and renames it into place, creating the
// missing folders (0777 less the umask). Refused with "{rel} is a link, or is behind one."
// when a link lies anywhere on the way, with "{rel} already exists." when Exclusive finds a
// file; other failures give the system's sentence. `temp_name` fixes the sibling's name.
Result<void> write(const std::filesystem::path& root, std::string_view rel, std::string_view bytes, Mode mode,
                   std::string_view temp_name = {});

// The sentence for a vault file that the no-follow opener (common/nofollow.hpp) refused, or
// that could not be opened: "{rel} is a link, or is behind one.", "{rel} is not a regular
// file.", otherwise "{rel}: {the system's sentence}".
std::string open_failure(std::string_view rel, const std::error_code& ec);

// Appends the bytes to `rel` with one write, creating the file (0666 less the umask) but not
// its folder. Anything there but a regular file is refused without blocking.
Result<void> append(const std::filesystem::path& root, std::string_view rel, std::string_view bytes);

}  // namespace vault_mcp::vault_fs
