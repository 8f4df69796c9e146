#include "common/read_below.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/fs.hpp"

namespace common {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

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

std::expected<std::string, ReadRefusal> read_below(const std::filesystem::path& root, std::string_view rel,
                                                   std::size_t cap) {
    const std::string rel_text(rel);
    auto refuse = [&](ReadRefusal::Kind kind, int err = 0) {
        return std::unexpected(ReadRefusal{kind, rel_text, cap, std::error_code(err, std::generic_category())});
    };
    // Failures of open(2) in the words of this reader: a link met with O_NOFOLLOW is ELOOP, and
    // a link where a folder should be is ENOTDIR under O_DIRECTORY.
    auto opened = [&](int err) {
        if (err == ENOENT) return refuse(ReadRefusal::Kind::Missing, err);
        if (err == ELOOP || err == ENOTDIR) return refuse(ReadRefusal::Kind::Link, err);
        return refuse(ReadRefusal::Kind::Io, err);
    };
    std::vector<std::string> parts;
    for (std::string_view p = rel;;) {
        auto slash = p.find('/');
        auto c = p.substr(0, slash);
        if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos)
            return refuse(ReadRefusal::Kind::Io, EINVAL);
        parts.emplace_back(c);
        if (slash == std::string_view::npos) break;
        p.remove_prefix(slash + 1);
    }
    Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return refuse(ReadRefusal::Kind::Io, errno);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int err = errno;
            // Tell a link from a plain file in the way: only the link is refused as one.
            struct stat st {};
            if (err == ENOTDIR && ::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISLNK(st.st_mode))
                return refuse(ReadRefusal::Kind::Missing, ENOTDIR);
            return opened(err);
        }
        dir.reset(next);
    }
    // Non-blocking, so a FIFO is opened (and then refused) instead of waiting for a writer.
    Fd fd(::openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        int err = errno;
        if (err == ENXIO) return refuse(ReadRefusal::Kind::NotRegular, err);  // a socket
        return opened(err);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refuse(ReadRefusal::Kind::Io, errno);
    if (!S_ISREG(st.st_mode)) return refuse(ReadRefusal::Kind::NotRegular);
    if (static_cast<std::uintmax_t>(st.st_size) > cap) return refuse(ReadRefusal::Kind::TooLarge);
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    // One byte past the size it had, to notice a file that grew past the cap meanwhile.
    for (;;) {
        if (have == out.size()) {
            if (out.size() > cap) return refuse(ReadRefusal::Kind::TooLarge);
            out.resize(std::min(cap + 1, std::max<std::size_t>(out.size() * 2, 4096)));
        }
        ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refuse(ReadRefusal::Kind::Io, errno);
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > cap) return refuse(ReadRefusal::Kind::TooLarge);
    out.resize(have);
    return out;
}

}  // namespace common
