#pragma once
// Opening files and folders below a folder descriptor without ever following a symbolic link,
// for anything the agent can change under our feet: a link swapped in for a folder between a
// check and an open, or between two steps of an act, is refused rather than followed, and a
// pipe or a device is refused without blocking. Uses openat2 (RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS) where the kernel has it, otherwise one O_NOFOLLOW openat per component.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace common::nofollow {

// An owned descriptor, closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept;
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership, for a caller that closes the descriptor itself.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// This module's own refusals; anything else is the system's errno code.
enum class Refusal {
    link = 1,     // a symbolic link is the file or a folder on the way
    not_regular,  // a pipe, a device or a socket where a regular file was asked for
    not_plain,    // the path is empty, absolute or has a ".." component
};
const std::error_category& category();
std::error_code make_error_code(Refusal r);

// The folder the caller trusts (a vault root), opened following links, as the base of the others.
std::expected<Fd, std::error_code> open_root(const std::filesystem::path& root);

// Opens `rel` ("/"-separated; empty and "." pieces are skipped) below the folder `dir` with
// `flags` (O_CLOEXEC and O_NOFOLLOW are added). A link anywhere on the way gives Refusal::link.
std::expected<Fd, std::error_code> open_beneath(int dir, std::string_view rel, int flags, unsigned mode = 0);

// A regular file for reading. Opened non-blocking, so a pipe never waits for a writer; a
// folder gives EISDIR, anything else that is not a regular file Refusal::not_regular.
std::expected<Fd, std::error_code> open_regular(int dir, std::string_view rel);

// Everything left to read from the descriptor; EFBIG when that is more than `max_bytes`.
std::expected<std::string, std::error_code> read_all(int fd, std::uint64_t max_bytes);

// The whole of a regular file (as open_regular); EFBIG when it holds more than `max_bytes`.
std::expected<std::string, std::error_code> read_regular(int dir, std::string_view rel, std::uint64_t max_bytes);

// The folder holding the last piece of `rel`, and that piece's name, for acts on the name
// itself (unlinkat, renameat2, mkdirat, a sibling's openat). With `create`, missing folders are
// made one at a time with `mode` (less the umask), each opened again without following a link.
struct Parent {
    Fd dir;
    std::string name;
};
std::expected<Parent, std::error_code> open_parent(int dir, std::string_view rel, bool create, unsigned mode = 0777);

// "/proc/self/fd/N": a name for exactly the file the descriptor holds, for libraries that only
// open by name. Valid while the descriptor stays open, in this process and its forks.
std::string fd_path(int fd);

// Tests only: false makes every open take the per-component walk, as on a kernel without openat2.
void use_openat2(bool on);

}  // namespace common::nofollow

template <>
struct std::is_error_code_enum<common::nofollow::Refusal> : std::true_type {};
