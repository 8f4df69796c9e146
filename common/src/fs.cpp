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

std::string temp_name(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    // Ending in ".tmp" keeps the half-written sibling out of the vault's tracked files, so no
    // snapshot or watcher batch ever sees it.
    return "." + target.filename().string() + "." + suffix + ".tmp";
}

}  // namespace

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
                                                     const std::function<bool()>& still, unsigned mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const auto tmp = dir / temp_name(path);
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
    if (still && !still()) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        auto ec = last_error();
        ::unlink(tmp.c_str());
        return std::unexpected(ec);
    }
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
                                                           unsigned mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto tmp = dir / temp_name(path);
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
    pending_.push_back(Pending{path, std::move(tmp)});
    return {};
}

std::expected<void, AtomicBatch::Failure> AtomicBatch::commit() {
    if (pending_.empty()) return {};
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
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (::rename(pending_[i].temp.c_str(), pending_[i].target.c_str()) != 0) {
            const Failure f{pending_[i].target, last_error()};
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
            discard();
            (void)sync_all(folders, O_RDONLY | O_DIRECTORY);
            return std::unexpected(f);
        }
    }
    pending_.clear();
    // The renames are durable once the folders are; a failure here loses nothing.
    (void)sync_all(folders, O_RDONLY | O_DIRECTORY);
    return {};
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
