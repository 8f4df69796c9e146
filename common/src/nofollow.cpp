/*
 * Opens files and folders below an already open folder while refusing symbolic links anywhere on
 * the relative path. A path is first split into plain pieces; the open then goes through one
 * openat2 call where the kernel has it, or through a walk that opens one piece at a time. The
 * regular-file functions build on that open and check the descriptor they got. Whether openat2
 * works is remembered in one atomic shared by the whole process. Refusals have an error category
 * of their own, and system failures keep their errno.
 */
#include "common/nofollow.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

namespace common::nofollow {

namespace {

std::error_code sys(int e) { return {e, std::generic_category()}; }

class Category : public std::error_category {
public:
    const char* name() const noexcept override { return "nofollow"; }
    std::string message(int v) const override {
        switch (static_cast<Refusal>(v)) {
            case Refusal::link:
                return "it is a symbolic link, or one is on the way";
            case Refusal::not_regular:
                return "not a regular file";
            case Refusal::not_plain:
                return "not a plain relative path";
        }
        return "refused";
    }
};

// 1 when openat2 works, 0 when it is missing or refused (a seccomp filter), -1 not yet known.
std::atomic<int> have_openat2{-1};

// Cuts the path into pieces, dropping empty ones and ".": "a//./b/" gives "a" and "b". An absolute
// path, a ".." or a path with nothing left, such as "" or ".", gives false; out may then already
// hold some pieces.
bool split(std::string_view rel, std::vector<std::string>& out) {
    if (rel.starts_with('/')) return false;
    while (!rel.empty()) {
        auto slash = rel.find('/');
        auto piece = rel.substr(0, slash);
        rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") return false;
        out.emplace_back(piece);
    }
    return !out.empty();
}

// ELOOP from an O_NOFOLLOW open, or ENOTDIR when an O_DIRECTORY open met a link, is a link.
std::error_code classify(int e, int at, const std::string& name) {
    if (e == ELOOP) return Refusal::link;
    // ENOTDIR alone is ambiguous, so the name is looked at again without following it. The errno
    // to report was passed in by value, so this call can't overwrite it.
    struct stat st {};
    if (e == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return Refusal::link;
    return sys(e);
}

std::expected<Fd, std::error_code> walk_open(int dir, const std::vector<std::string>& pieces, int flags,
                                             unsigned mode) {
    // at only borrows a descriptor, first the caller's and then the one cur owns. The caller's
    // folder is therefore never closed here.
    int at = dir;
    Fd cur;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        Fd next(::openat(at, pieces[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(classify(errno, at, pieces[i]));
        // The move closes the previous folder, which is fine only because next has already been
        // opened from it.
        cur = std::move(next);
        at = cur.get();
    }
    Fd last(::openat(at, pieces.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!last) return std::unexpected(classify(errno, at, pieces.back()));
    return last;
}

}  // namespace

Fd::Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

const std::error_category& category() {
    static const Category c;
    return c;
}

std::error_code make_error_code(Refusal r) { return {static_cast<int>(r), category()}; }

// Turning it on means "not yet known" rather than "works", so the next open probes the kernel
// again.
void use_openat2(bool on) { have_openat2 = on ? -1 : 0; }

std::expected<Fd, std::error_code> open_root(const std::filesystem::path& root) {
    // O_NOFOLLOW is absent here: links in the path to the root itself are followed. The refusal of
    // links starts below it.
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(sys(errno));
    return fd;
}

// Tries openat2 on the whole path and falls back to walk_open when the call is missing, keeps
// being interrupted, or gives an answer that only the walk can explain. Close-on-exec and
// O_NOFOLLOW are added to whatever flags the caller passes.
std::expected<Fd, std::error_code> open_beneath(int dir, std::string_view rel, int flags, unsigned mode) {
    std::vector<std::string> pieces;
    if (!split(rel, pieces)) return std::unexpected(Refusal::not_plain);
    std::string joined;
    // Rejoining the pieces gives the kernel the cleaned path, so "a//./b" is opened as "a/b".
    for (const auto& p : pieces) joined += (joined.empty() ? "" : "/") + p;
    // Longer than the kernel takes in one call (a folder deeper than PATH_MAX): a piece at a time.
    if (joined.size() >= PATH_MAX) return walk_open(dir, pieces, flags, mode);
    if (have_openat2.load() != 0) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        // The kernel may answer EAGAIN when a rename or mount change races with the lookup. After
        // eight such tries the loop ends and the walk takes over.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const long fd = ::syscall(SYS_openat2, dir, joined.c_str(), &how, sizeof how);
            if (fd >= 0) {
                have_openat2 = 1;
                return Fd(static_cast<int>(fd));
            }
            const int e = errno;
            if (e == EAGAIN || e == EINTR) continue;
            // EPERM and E2BIG count as "openat2 is unusable" only before the first success. Once a
            // call has worked, they concern this particular file and are returned as errors.
            if (e == ENOSYS || ((e == EPERM || e == E2BIG) && have_openat2.load() < 0)) {
                have_openat2 = 0;
                break;
            }
            if (e == ELOOP) return std::unexpected(Refusal::link);
            // O_DIRECTORY meeting a link at the end says ENOTDIR: the walk tells which it was.
            if (e == ENOTDIR) break;
            // RESOLVE_BENEATH reports EXDEV when the lookup would leave the starting folder.
            if (e == EXDEV) return std::unexpected(Refusal::not_plain);
            return std::unexpected(sys(e));
        }
    }
    return walk_open(dir, pieces, flags, mode);
}

std::expected<Fd, std::error_code> open_regular(int dir, std::string_view rel) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. Both matter because the type is known
    // only after opening.
    auto fd = open_beneath(dir, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return fd;
    struct stat st {};
    // The type is read from the open descriptor, not the name, so it describes the very file that
    // will be read even if the name is replaced meanwhile.
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(sys(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(sys(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Refusal::not_regular);
    return fd;
}

std::expected<std::string, std::error_code> read_regular(int dir, std::string_view rel, std::uint64_t max_bytes) {
    auto fd = open_regular(dir, rel);
    if (!fd) return std::unexpected(fd.error());
    return read_all(fd->get(), max_bytes);
}

std::expected<std::string, std::error_code> read_all(int fd, std::uint64_t max_bytes) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sys(errno));
        }
        if (n == 0) return out;
        // The check comes before the append, so out never grows past max_bytes. A file of exactly
        // max_bytes passes; one byte more gives EFBIG and no partial text.
        if (out.size() + static_cast<std::uint64_t>(n) > max_bytes) return std::unexpected(sys(EFBIG));
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Splits off the last piece and opens the folder holding it: "a/b/c" gives a descriptor for "a/b"
// and the name "c". The last piece is not opened or checked, so it may be absent or a link, and
// whoever uses the name must handle that.
std::expected<Parent, std::error_code> open_parent(int dir, std::string_view rel, bool create, unsigned mode) {
    std::vector<std::string> pieces;
    if (!split(rel, pieces)) return std::unexpected(Refusal::not_plain);
    Parent out;
    out.name = pieces.back();
    pieces.pop_back();
    if (pieces.empty()) {
        // The file sits directly in dir. A duplicate is handed out because Parent closes its
        // descriptor, while dir stays with the caller.
        out.dir = Fd(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
        if (!out.dir) return std::unexpected(sys(errno));
        return out;
    }
    if (!create) {
        std::string joined;
        for (const auto& p : pieces) joined += (joined.empty() ? "" : "/") + p;
        auto fd = open_beneath(dir, joined, O_RDONLY | O_DIRECTORY);
        if (!fd) return std::unexpected(fd.error());
        out.dir = std::move(*fd);
        return out;
    }
    // One folder at a time: each is made in, and opened from, the descriptor of the one before.
    int at = dir;
    Fd cur;
    for (const auto& p : pieces) {
        Fd next(::openat(at, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT) {
            // EEXIST means someone else made the name since the failed open. The open after it
            // decides whether that is a folder, and still refuses a link.
            if (::mkdirat(at, p.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(sys(errno));
            next = Fd(::openat(at, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next) return std::unexpected(classify(errno, at, p));
        cur = std::move(next);
        at = cur.get();
    }
    out.dir = std::move(cur);
    return out;
}

// The path is good only while fd stays open, and only within this process, since /proc/self is
// resolved for whoever uses it.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace common::nofollow
