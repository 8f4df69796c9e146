/*
 * Opens or reads one file named by a relative path under a root folder, and sorts failures into
 * refusal kinds that can be worded for a reader. The path text is checked before the file system
 * is touched, then the root is opened and the file is opened from the root's descriptor. Reading
 * uses the descriptor that step returned, so the path isn't looked up a second time.
 */
#include "common/read_below.hpp"

#include "common/fs.hpp"

namespace common {
namespace {

// Only exact multiples get a larger unit, so the text never rounds: 2097152 gives "2 MB", but 1536
// gives "1536 bytes". The lower bounds keep 0 as "0 bytes", since 0 is a multiple of everything.
std::string size_text(std::size_t cap) {
    if (cap >= (1u << 20) && cap % (1u << 20) == 0) return std::to_string(cap >> 20) + " MB";
    if (cap >= (1u << 10) && cap % (1u << 10) == 0) return std::to_string(cap >> 10) + " KB";
    return std::to_string(cap) + " bytes";
}

}  // namespace

std::string ReadRefusal::message() const {
    switch (kind) {
        case Kind::Missing:
            return rel + ": " + error_text(ec);
        case Kind::Link:
            return rel + " is a link, or is behind one, so it isn\u2019t read.";
        case Kind::NotRegular:
            return rel + " isn\u2019t a regular file, so it isn\u2019t read.";
        case Kind::TooLarge:
            return rel + " is larger than " + size_text(cap) + ", so it isn\u2019t read.";
        case Kind::Io:
            break;
    }
    return rel + ": " + error_text(ec);
}

std::expected<nofollow::Fd, ReadRefusal> open_below(const std::filesystem::path& root, std::string_view rel) {
    const std::string rel_text(rel);
    auto refuse = [&](ReadRefusal::Kind kind, std::error_code ec = {}) {
        return std::unexpected(ReadRefusal{kind, rel_text, 0, ec});
    };
    // Stricter than the opener, which skips empty and "." pieces: such a path is no file's name
    // as the vault writes them.
    for (std::string_view p = rel;;) {
        // With no slash left, `substr` takes the whole rest. An empty path, a leading slash,
        // "a//b" and "a/" each yield an empty piece and are refused.
        auto slash = p.find('/');
        auto c = p.substr(0, slash);
        if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos)
            return refuse(ReadRefusal::Kind::Io, std::make_error_code(std::errc::invalid_argument));
        if (slash == std::string_view::npos) break;
        p.remove_prefix(slash + 1);
    }
    auto dir = nofollow::open_root(root);
    // A root that can't be opened is Io even when it doesn't exist, so Missing speaks only of the
    // path below it.
    if (!dir) return refuse(ReadRefusal::Kind::Io, dir.error());
    auto fd = nofollow::open_regular(dir->get(), rel);
    if (fd) return std::move(*fd);
    const auto& ec = fd.error();
    if (ec == nofollow::Refusal::link) return refuse(ReadRefusal::Kind::Link, ec);
    if (ec == nofollow::Refusal::not_regular || ec == std::errc::is_a_directory ||
        ec == std::errc::no_such_device_or_address)  // a socket
        return refuse(ReadRefusal::Kind::NotRegular, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return refuse(ReadRefusal::Kind::Missing, ec);
    return refuse(ReadRefusal::Kind::Io, ec);
}

std::expected<std::string, ReadRefusal> read_below(const std::filesystem::path& root, std::string_view rel,
                                                   std::size_t cap) {
    auto fd = open_below(root, rel);
    if (!fd) {
        auto refusal = std::move(fd.error());
        // The open step knows no cap and leaves 0 there.
        refusal.cap = cap;
        return std::unexpected(std::move(refusal));
    }
    auto bytes = nofollow::read_all(fd->get(), cap);
    if (bytes) return std::move(*bytes);
    const auto& ec = bytes.error();
    const auto kind = ec == std::errc::file_too_large ? ReadRefusal::Kind::TooLarge : ReadRefusal::Kind::Io;
    return std::unexpected(ReadRefusal{kind, std::string(rel), cap, ec});
}

}  // namespace common
