#include "vault_core/watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/channel.hpp"
#include "common/fs.hpp"
#include "common/walk.hpp"
#include "vault_core/layout.hpp"

namespace vault_core::watch {

namespace fs = std::filesystem;
using Batch = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// File systems whose files can change from another machine or process without an event here.
bool changes_unseen(const fs::path& root) {
    struct statfs st {};
    if (::statfs(root.c_str(), &st) != 0) return true;
    switch (static_cast<unsigned long>(st.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE
        case V9FS_MAGIC:
        case CEPH_SUPER_MAGIC:
        case AFS_SUPER_MAGIC:
        case CODA_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// A watch that failed because its folder is gone already is no gap: its removal or move is an
// event of the parent's.
bool gone(int err) { return err == ENOENT || err == ENOTDIR; }
}  // namespace

struct Watcher::Impl {
    fs::path root;
    int ino = -1;
    int stop_fd = -1;
    std::chrono::milliseconds debounce{300};
    common::Receiver<Batch> rx;
    common::Sender<Batch> tx;
    std::map<int, std::string> dirs;  // watch descriptor -> rel path of the folder ("" for the root)
    std::set<std::string> pending;
    std::thread thread;

    // What the watcher has seen, for mark() and unchanged_since(); the thread reads the kernel's
    // queue and handles what it read under `mu`, and tells `drained` when it has.
    mutable std::mutex mu;
    mutable std::condition_variable drained;
    std::uint64_t changes = 0;
    bool blind = false;  // events were lost, or a folder is not watched

    void watch(const std::string& rel) {
        int wd = ::inotify_add_watch(ino, abs(rel).c_str(), kMask);
        if (wd >= 0)
            dirs[wd] = rel;
        else if (!gone(errno))
            blind = true;
    }

    ~Impl() {
        if (stop_fd >= 0) {
            std::uint64_t one = 1;
            (void)!::write(stop_fd, &one, sizeof one);
        }
        if (thread.joinable()) thread.join();
        if (ino >= 0) ::close(ino);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    fs::path abs(const std::string& rel) const { return rel.empty() ? root : root / rel; }

    // Watches a folder and, below it, every tracked folder; with `report`, the files already
    // there are noted too (they appeared before their folder's watch existed).
    bool add_tree(const std::string& rel, bool report, std::string* error) {
        int wd = ::inotify_add_watch(ino, abs(rel).c_str(), kMask);
        if (wd < 0) {
            if (!gone(errno)) blind = true;
            if (error) *error = std::strerror(errno);
            return false;
        }
        dirs[wd] = rel;
        if (!report) {
            add_folders(rel);
            return true;
        }
        const std::string prefix = rel.empty() ? std::string() : rel + "/";
        std::string r;
        auto keep = [&prefix](std::string_view sub) {
            return layout::is_tracked(prefix.empty() ? std::string(sub) : prefix + std::string(sub));
        };
        (void)common::walk_parallel(
            abs(rel), 0, keep,
            [&](const common::WalkEntry& e) {
                r.assign(prefix).append(e.rel);
                if (e.type == common::WalkEntry::Type::Dir) {
                    watch(r);
                } else if (report) {
                    pending.insert(r);
                }
                return common::WalkAction::Continue;
            },
            [](const common::WalkEntry&) {});
        return true;
    }

    // Watches every tracked folder below `rel` (watched already): only folders are looked at,
    // by the type their listing gives, so the files cost no stat.
    void add_folders(const std::string& rel) {
        int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root_fd < 0) {
            blind = true;
            return;
        }
        std::vector<std::string> todo{rel};
        while (!todo.empty()) {
            const std::string dir = std::move(todo.back());
            todo.pop_back();
            int fd = dir.empty() ? ::dup(root_fd) : common::open_beneath(root_fd, dir, O_RDONLY | O_DIRECTORY);
            if (fd < 0) {
                if (!gone(errno)) blind = true;
                continue;
            }
            DIR* d = ::fdopendir(fd);
            if (!d) {
                ::close(fd);
                blind = true;
                continue;
            }
            while (dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                bool folder = e->d_type == DT_DIR;
                if (e->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    folder = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (!folder) continue;
                std::string sub = dir.empty() ? std::string(e->d_name) : dir + "/" + e->d_name;
                if (!layout::is_tracked(sub)) continue;
                watch(sub);
                todo.push_back(std::move(sub));
            }
            ::closedir(d);
        }
        ::close(root_fd);
    }

    void note(const std::string& dir_rel, std::string_view name) {
        std::string r = dir_rel.empty() ? std::string(name) : dir_rel + "/" + std::string(name);
        if (!layout::is_tracked(r)) return;
        pending.insert(r);
        ++changes;
    }

    void handle(const inotify_event* ev) {
        if (ev->mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) blind = true;
        if (ev->mask & IN_Q_OVERFLOW) return;  // watch errors are dropped
        auto it = dirs.find(ev->wd);
        if (it == dirs.end()) return;
        if (ev->mask & IN_IGNORED) {
            dirs.erase(it);
            return;
        }
        if (ev->len == 0) {  // an event on the watched folder itself
            if (it->second.empty() && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) blind = true;
            return;
        }
        const std::string dir_rel = it->second;
        std::string_view name(ev->name);
        note(dir_rel, name);
        if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
            std::string r = dir_rel.empty() ? std::string(name) : dir_rel + "/" + std::string(name);
            if (layout::is_tracked(r)) add_tree(r, true, nullptr);
        }
    }

    void flush() {
        if (pending.empty()) return;
        Batch b(pending.begin(), pending.end());
        pending.clear();
        tx.send(std::move(b));  // a consumer that is gone makes this a no-op
    }

    void run() {
        alignas(inotify_event) char buf[64 * 1024];
        std::optional<Clock::time_point> quiet_until;
        for (;;) {
            int timeout = -1;
            if (quiet_until) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*quiet_until - Clock::now());
                timeout = static_cast<int>(std::max<long>(0, left.count()));
            }
            pollfd fds[2] = {{ino, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            int r = ::poll(fds, 2, timeout);
            if (r < 0 && errno == EINTR) continue;
            if (fds[1].revents) return;
            if (r > 0 && (fds[0].revents & POLLIN)) {
                {
                    std::lock_guard lock(mu);
                    ssize_t n = ::read(ino, buf, sizeof buf);
                    for (ssize_t off = 0; n > 0 && off < n;) {
                        auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                        handle(ev);
                        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                    }
                }
                drained.notify_all();
                quiet_until = Clock::now() + debounce;
                continue;
            }
            if (quiet_until && Clock::now() >= *quiet_until) {
                flush();
                quiet_until.reset();
            }
        }
    }
};

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watcher::Watcher(Watcher&&) noexcept = default;
Watcher& Watcher::operator=(Watcher&&) noexcept = default;
Watcher::~Watcher() = default;

Result<Watcher> Watcher::start(const fs::path& root, std::chrono::milliseconds debounce) {
    auto impl = std::make_unique<Impl>();
    impl->root = root;
    impl->debounce = debounce;
    auto [tx, rx] = common::channel<Batch>();
    impl->tx = std::move(tx);
    impl->rx = std::move(rx);
    impl->ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->ino < 0) return fail(Error::watch(std::strerror(errno)));
    impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (impl->stop_fd < 0) return fail(Error::watch(std::strerror(errno)));
    std::string err;
    if (!impl->add_tree("", false, &err)) return fail(Error::watch(root.string() + ": " + err));
    if (changes_unseen(root)) impl->blind = true;
    impl->thread = std::thread([p = impl.get()] { p->run(); });
    return Watcher(std::move(impl));
}

std::optional<std::vector<std::string>> Watcher::next_batch(std::chrono::milliseconds timeout) {
    return impl_->rx.recv_for(timeout);
}

std::optional<std::uint64_t> Watcher::mark() const {
    std::lock_guard lock(impl_->mu);
    if (impl_->blind) return std::nullopt;
    return impl_->changes;
}

bool Watcher::unchanged_since(std::uint64_t mark) const {
    auto& i = *impl_;
    std::unique_lock lock(i.mu);
    // A change made before this call has its event in the kernel's queue already, which the
    // thread reads as soon as it is there: what is queued is waited for, briefly.
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        if (i.blind || i.changes != mark) return false;
        int queued = 0;
        if (::ioctl(i.ino, FIONREAD, &queued) != 0) return false;
        if (queued == 0) return true;
        if (i.drained.wait_until(lock, until) == std::cv_status::timeout) return false;
    }
}

}  // namespace vault_core::watch
