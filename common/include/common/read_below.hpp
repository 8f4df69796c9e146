#pragma once
// Reading a file that someone else may have made: below a folder, never through a link, only a
// regular file, and only up to a size; through the no-follow opener, with the refusal kept as a
// kind and a sentence for the user.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/nofollow.hpp"

namespace common {

struct ReadRefusal {
    enum class Kind { Missing, Link, NotRegular, TooLarge, Io };
    Kind kind;
    std::string rel;
    std::size_t cap = 0;
    std::error_code ec;  // Io and Missing

    // "notes/a.md is a link, so it isn't read." and the like; Io gives "{rel}: {system text}".
    std::string message() const;
};

// The bytes of the regular file at `rel` ("/"-separated, below `root`). No component may be a
// link, "." or ".."; a FIFO, socket or device is refused without blocking on it; a file larger
// than `cap` bytes, or one that grows past it while read, is refused.
std::expected<std::string, ReadRefusal> read_below(const std::filesystem::path& root, std::string_view rel,
                                                   std::size_t cap);

// The same file opened for reading, checked as read_below checks it, for a caller that reads it
// in pieces (the refusal's cap is 0).
std::expected<nofollow::Fd, ReadRefusal> open_below(const std::filesystem::path& root, std::string_view rel);

}  // namespace common
