#include "common/fs.hpp"

#include "common/nofollow.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

namespace common {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr std::string_view kTempPrefix = ".lodex-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kHexDigits = 16;

// The same short length whatever the target's name, so a target whose name is as long as the
// file system allows can still be replaced. Starting with "." and ending in ".tmp" keeps the
// half-written sibling out of the vault's tracked files, so no snapshot or watcher batch sees it.
std::string temp_name() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[kHexDigits + 1];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    return std::string(kTempPrefix) + suffix + std::string(kTempSuffix);
}

// Puts `tmp` in place of `target`. With a check, it is asked of the target first; then the two
// swap places in one step and it is asked again of the old file, now at tmp's name: a rewrite
// made in place between the first check and the swap (truncate, then write, through a descriptor
// opened before it) shows there, and the two swap back. 1 replaced (tmp then holds the old file,
// or nothing), 0 refused (tmp holds the new bytes), -1 with errno set.
int replace_checked(const std::filesystem::path& tmp, const std::filesystem::path& target, const StillCheck& still) {
    if (!still) return ::rename(tmp.c_str(), target.c_str()) == 0 ? 1 : -1;
    if (!still(target)) return 0;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) {
            // Nothing there to swap with: a new file, which must not replace one made meanwhile.
            if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 1;
            return errno == EEXIST ? 0 : -1;
        }
        // A file system that can't swap: the first check is the last.
        if (errno != EINVAL) return -1;
        return ::rename(tmp.c_str(), target.c_str()) == 0 ? 1 : -1;
    }
    if (still(tmp)) return 1;
    (void)::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    return 0;
}

bool lower_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool is_own_temp(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kTempSuffix)) return false;
    name.remove_suffix(kTempSuffix.size());
    if (name.size() < kHexDigits || !lower_hex(name.substr(name.size() - kHexDigits))) return false;
    name.remove_suffix(kHexDigits);
    if (name == kTempPrefix) return true;
    // The earlier form, ".{target}.{hex}.tmp", still found beside files after a crash.
    return name.size() >= 3 && name.ends_with('.');
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::expected<void, std::error_code> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                                  unsigned mode) {
    auto r = atomic_write_if(path, bytes, {}, mode);
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<bool, std::error_code> atomic_write_if(const std::filesystem::path& path, std::string_view bytes,
                                                     const StillCheck& still, unsigned mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const auto tmp = dir / temp_name();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_error());
    auto fail = [&] {
        auto ec = last_error();
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(ec);
    };
    if (!write_all(fd, bytes)) return fail();
    if (::fchmod(fd, mode) != 0) return fail();
    if (::fsync(fd) != 0) return fail();
    if (::close(fd) != 0) {
        auto ec = last_error();
        ::unlink(tmp.c_str());
        return std::unexpected(ec);
    }
    const int replaced = replace_checked(tmp, path, still);
    const auto ec = last_error();
    ::unlink(tmp.c_str());
    if (replaced < 0) return std::unexpected(ec);
    if (replaced == 0) return false;
    // The rename is durable once the folder is synced; a failure here loses nothing.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

namespace {

// Syncs every path (files or folders), on several threads: the file system then writes them
// out in a few journal commits rather than one each. False with errno set when one failed.
bool sync_all(const std::vector<std::filesystem::path>& paths, int flags) {
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();) {
            int fd = ::open(paths[i].c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 || ::fsync(fd) != 0) {
                int expected = 0;
                failed.compare_exchange_strong(expected, errno ? errno : EIO);
            }
            if (fd >= 0) ::close(fd);
        }
    };
    const std::size_t threads = std::min<std::size_t>(16, paths.size() / 16 + 1);
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
    }
    errno = failed.load();
    return failed.load() == 0;
}

}  // namespace

int open_beneath(int dir_fd, const std::string& rel, int flags) {
    auto fd = nofollow::open_beneath(dir_fd, rel, flags);
    if (fd) return fd->release();
    const std::error_code& ec = fd.error();
    if (ec.category() == nofollow::category())
        errno = ec == nofollow::Refusal::link ? ELOOP : ec == nofollow::Refusal::not_plain ? EXDEV : EINVAL;
    else
        errno = ec.value();
    return -1;
}

AtomicBatch::~AtomicBatch() { discard(); }

void AtomicBatch::discard() {
    for (const auto& p : pending_) ::unlink(p.temp.c_str());
    pending_.clear();
}

std::expected<void, AtomicBatch::Failure> AtomicBatch::add(const std::filesystem::path& path, std::string_view bytes,
                                                           unsigned mode, StillCheck still) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto tmp = dir / temp_name();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(Failure{path, last_error()});
    bool ok = write_all(fd, bytes) && ::fchmod(fd, mode) == 0;
    // The writing out starts now, so that the sync at the commit mostly waits for what was
    // already under way.
    if (ok) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    auto ec = last_error();
    if (::close(fd) != 0 && ok) {
        ok = false;
        ec = last_error();
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return std::unexpected(Failure{path, ec});
    }
    pending_.push_back(Pending{path, std::move(tmp), std::move(still)});
    return {};
}

std::expected<std::vector<AtomicBatch::Done>, AtomicBatch::Failure> AtomicBatch::commit() {
    std::vector<Done> out;
    if (pending_.empty()) return out;
    std::vector<std::filesystem::path> folders;
    for (const auto& p : pending_) {
        auto dir = p.temp.parent_path();
        if (folders.empty() || folders.back() != dir) folders.push_back(std::move(dir));
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::vector<std::filesystem::path> temps;
    temps.reserve(pending_.size());
    for (const auto& p : pending_) temps.push_back(p.temp);
    // Every sibling must be on disk before the first rename, or a crash could leave a target
    // replaced by an empty file.
    if (!sync_all(temps, O_RDONLY)) {
        const Failure f{pending_.front().target, last_error()};
        discard();
        return std::unexpected(f);
    }
    out.reserve(pending_.size());
    for (auto& p : pending_) {
        Done d{p.target, false, {}};
        const int replaced = replace_checked(p.temp, p.target, p.still);
        if (replaced < 0) d.error = last_error();
        d.replaced = replaced > 0;
        ::unlink(p.temp.c_str());
        out.push_back(std::move(d));
    }
    pending_.clear();
    // The renames are durable once the folders are; a failure here loses nothing.
    (void)sync_all(folders, O_RDONLY | O_DIRECTORY);
    return out;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto ec = last_error();
            ::close(fd);
            return std::unexpected(ec);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string error_text(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return std::strerror(ec.value());
    return ec.message();
}

}  // namespace common
