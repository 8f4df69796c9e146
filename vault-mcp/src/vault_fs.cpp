#include "vault_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/fs.hpp"
#include "common/nofollow.hpp"

namespace vault_mcp::vault_fs {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

std::string errno_text(int e) { return common::error_text(std::error_code(e, std::generic_category())); }

std::string link_sentence(std::string_view rel) { return std::string(rel) + " is a link, or is behind one."; }

bool pieces(std::string_view rel, std::vector<std::string>& out) {
    if (rel.empty()) return false;
    while (true) {
        auto slash = rel.find('/');
        auto c = rel.substr(0, slash);
        if (c.empty() || c == "." || c == "..") return false;
        out.emplace_back(c);
        if (slash == std::string_view::npos) return true;
        rel.remove_prefix(slash + 1);
    }
}

// Opens an absolute folder path that holds no link, refusing any link met on the way.
std::expected<Fd, int> open_dir_nofollow(const fs::path& abs) {
    Fd cur(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cur.ok()) return std::unexpected(errno);
    for (const auto& part : abs.relative_path()) {
        if (part.empty()) continue;
        Fd next(::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) return std::unexpected(errno);
        cur = std::move(next);
    }
    return cur;
}

// The folder holding the last piece of `parts`, opened from the canonical vault root without
// following links; missing folders are made when `create` is set. Missing is reported as
// ENOENT, a link as ELOOP.
std::expected<Fd, int> open_parent(const fs::path& root, const std::vector<std::string>& parts, bool create) {
    std::error_code ec;
    auto canon = fs::canonical(root, ec);
    if (ec) return std::unexpected(ec.value());
    auto cur = open_dir_nofollow(canon);
    if (!cur) return std::unexpected(cur.error());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        Fd next(::openat(cur->get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok() && errno == ENOENT && create) {
            if (::mkdirat(cur->get(), name, 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
            next = Fd(::openat(cur->get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.ok()) {
            int e = errno;
            struct stat st {};
            if ((e == ELOOP || e == ENOTDIR) && ::fstatat(cur->get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return std::unexpected(ELOOP);
            return std::unexpected(e);
        }
        *cur = std::move(next);
    }
    return std::move(*cur);
}

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

// Moves `tmp` to `name` only when nothing is there; EEXIST otherwise.
int rename_noreplace(int dir, const char* tmp, const char* name) {
    if (::renameat2(dir, tmp, dir, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: a hard link fails the same way when the name is taken.
    if (::linkat(dir, tmp, dir, name, 0) != 0) return errno;
    ::unlinkat(dir, tmp, 0);
    return 0;
}

}  // namespace

bool inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

Result<fs::path> resolve_inside(const fs::path& root, std::string_view rel) {
    std::error_code ec;
    auto canon_root = fs::canonical(root, ec);
    if (ec) return std::unexpected(common::error_text(ec));
    auto canon = fs::canonical(canon_root / fs::path(std::string(rel)), ec);
    if (ec) return std::unexpected(common::error_text(ec));
    if (!inside(canon, canon_root)) return std::unexpected(std::string(rel) + " leads outside the vault");
    return canon;
}

Result<common::nofollow::Fd> open_canonical(const fs::path& canonical) {
    auto dir = open_dir_nofollow(canonical.parent_path());
    if (!dir) return std::unexpected(errno_text(dir.error()));
    common::nofollow::Fd fd(
        ::openat(dir->get(), canonical.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    return fd;
}

std::string too_big(std::uint64_t size, std::uint64_t max_bytes) {
    return fmt::format("is too big to read: {} MB, and the limit is {} MB", size >> 20, max_bytes >> 20);
}

Result<std::string> read_canonical(const fs::path& canonical, std::uint64_t max_bytes) {
    auto fd = open_canonical(canonical);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(errno_text(errno));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(too_big(static_cast<std::uint64_t>(st.st_size), max_bytes));
    auto bytes = common::nofollow::read_all(fd->get(), max_bytes);
    if (!bytes && bytes.error() == std::errc::file_too_large) return std::unexpected(too_big(max_bytes + 1, max_bytes));
    if (!bytes) return std::unexpected(common::error_text(bytes.error()));
    return std::move(*bytes);
}

Result<std::string> read(const fs::path& root, std::string_view rel, std::uint64_t max_bytes) {
    auto canon = resolve_inside(root, rel);
    if (!canon) return std::unexpected(canon.error());
    return read_canonical(*canon, max_bytes);
}

Result<Kind> kind(const fs::path& root, std::string_view rel) {
    std::vector<std::string> parts;
    if (!pieces(rel, parts)) return std::unexpected(std::string(rel) + " is not a vault path");
    auto dir = open_parent(root, parts, false);
    if (!dir) {
        if (dir.error() == ENOENT) return Kind::Missing;
        if (dir.error() == ELOOP) return Kind::Link;
        return std::unexpected(errno_text(dir.error()));
    }
    struct stat st {};
    if (::fstatat(dir->get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Kind::Missing;
        return std::unexpected(errno_text(errno));
    }
    if (S_ISLNK(st.st_mode)) return Kind::Link;
    return S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
}

Result<void> write(const fs::path& root, std::string_view rel, std::string_view bytes, Mode mode,
                   std::string_view temp_name) {
    std::vector<std::string> parts;
    if (!pieces(rel, parts)) return std::unexpected(std::string(rel) + " is not a vault path");
    auto dir = open_parent(root, parts, true);
    if (!dir) {
        if (dir.error() == ELOOP) return std::unexpected(link_sentence(rel));
        return std::unexpected(errno_text(dir.error()));
    }
    const int d = dir->get();
    const std::string& name = parts.back();
    struct stat st {};
    bool exists = ::fstatat(d, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(st.st_mode)) return std::unexpected(link_sentence(rel));
    if (exists && mode == Mode::Exclusive) return std::unexpected(std::string(rel) + " already exists.");

    // Ending in ".tmp" keeps the half-made file out of the watcher's batches and the snapshots.
    const std::string tmp = temp_name.empty() ? "." + name + "." + random_suffix() + ".tmp" : std::string(temp_name);
    // A fixed name is cleared first, whatever is there (a left-over, a link, a pipe), and then
    // made anew: the temporary file is always one this write created.
    if (!temp_name.empty()) ::unlinkat(d, tmp.c_str(), 0);
    Fd fd(::openat(d, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.ok()) return std::unexpected(errno == ELOOP ? link_sentence(rel) : errno_text(errno));
    auto fail = [&](int e) {
        ::unlinkat(d, tmp.c_str(), 0);
        return std::unexpected(errno_text(e));
    };
    if (!common::write_all(fd.get(), bytes)) return fail(errno);
    if (exists && S_ISREG(st.st_mode) && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(errno);
    if (::fsync(fd.get()) != 0) return fail(errno);
    fd = Fd();
    if (mode == Mode::Exclusive) {
        int e = rename_noreplace(d, tmp.c_str(), name.c_str());
        if (e == EEXIST) {
            ::unlinkat(d, tmp.c_str(), 0);
            return std::unexpected(std::string(rel) + " already exists.");
        }
        if (e != 0) return fail(e);
    } else if (::renameat(d, tmp.c_str(), d, name.c_str()) != 0) {
        return fail(errno);
    }
    // The rename is durable once the folder is synced; a failure here loses nothing.
    ::fsync(d);
    return {};
}

std::string open_failure(std::string_view rel, const std::error_code& ec) {
    if (ec == common::nofollow::Refusal::link) return link_sentence(rel);
    if (ec == common::nofollow::Refusal::not_regular) return std::string(rel) + " is not a regular file.";
    return std::string(rel) + ": " + common::error_text(ec);
}

Result<void> append(const fs::path& root, std::string_view rel, std::string_view bytes) {
    std::vector<std::string> parts;
    if (!pieces(rel, parts)) return std::unexpected(std::string(rel) + " is not a vault path");
    auto dir = open_parent(root, parts, false);
    if (!dir) {
        if (dir.error() == ELOOP) return std::unexpected(link_sentence(rel));
        return std::unexpected(errno_text(dir.error()));
    }
    // Non-blocking: a pipe at the name must not wait for a reader.
    Fd fd(::openat(dir->get(), parts.back().c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.ok()) {
        if (errno == ENXIO) return std::unexpected(std::string(rel) + " is not a regular file.");
        return std::unexpected(errno == ELOOP ? link_sentence(rel) : errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(rel) + " is not a regular file.");
    if (!common::write_all(fd.get(), bytes)) return std::unexpected(errno_text(errno));
    return {};
}

}  // namespace vault_mcp::vault_fs
