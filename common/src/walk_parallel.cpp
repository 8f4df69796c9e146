#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/fs.hpp"
#include "common/walk.hpp"
#include "stat_entry.hpp"

namespace common {
namespace {

using detail::ns;
using detail::type_of;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `rel` below `root_fd` without following a link in any component, so a
// folder swapped for a link after it was listed is never entered.
int open_dir_beneath(int root_fd, const std::string& rel) { return open_beneath(root_fd, rel, O_RDONLY | O_DIRECTORY); }

// A read folder's descriptor, kept while its subfolders wait to be opened from it: each is then
// one short lookup, and no path is too long to open.
struct DirFd {
    int fd = -1;
    bool owned = true;
    std::atomic<std::size_t>* held = nullptr;
    DirFd(int f, bool own, std::atomic<std::size_t>* h) : fd(f), owned(own), held(h) {
        if (owned) held->fetch_add(1, std::memory_order_relaxed);
    }
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    ~DirFd() {
        if (!owned) return;
        ::close(fd);
        held->fetch_sub(1, std::memory_order_relaxed);
    }
};

constexpr std::uint32_t kNoChild = UINT32_MAX;

// One kept entry of a folder; its name is in the folder's `names`.
struct Item {
    std::uint32_t name_off = 0;
    std::uint32_t child = kNoChild;  // index into the folder's `children` for a folder
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;
    std::uint16_t name_len = 0;
    WalkEntry::Type type = WalkEntry::Type::Other;
};

// One folder: a few allocations however many entries it has. Its state and `cancelled` are
// guarded by the walker's mutex; its entries are written by whoever lists it and read by the
// consumer once it is Done.
struct Job {
    std::string rel;                // the folder; empty for the root
    std::shared_ptr<DirFd> parent;  // the parent folder, when its descriptor is still held
    int error = 0;                  // why the folder could not be read; 0 when it was
    enum class State { Queued, Running, Done } state = State::Queued;
    bool cancelled = false;
    bool counted = false;  // its entries count against the look-ahead
    std::string names;
    std::vector<Item> items;
    std::vector<std::shared_ptr<Job>> children;  // the jobs of its folders, in order
};
using JobPtr = std::shared_ptr<Job>;

// The entry as the visitor sees it, in `e` (whose buffers are reused from entry to entry).
void fill(WalkEntry& e, const std::filesystem::path& root, const Job& job, const Item& it) {
    e.root = &root;
    e.rel.assign(job.rel);
    if (!job.rel.empty()) e.rel += '/';
    e.rel.append(job.names, it.name_off, it.name_len);
    e.type = it.type;
    e.size = it.size;
    e.mtime_ns = it.mtime_ns;
    e.ctime_ns = it.ctime_ns;
    e.inode = it.inode;
    e.error = 0;
}

// Readers take folders from one stack, the next folder of the walk's order on top, so they stay
// just ahead of the consumer. Nobody is woken unless it sleeps: a worker only when work arrives
// while it waits for some, the consumer only when the folder it waits for is done.
class Walker {
public:
    Walker(const std::filesystem::path& root, int root_fd, unsigned max_threads,
           const std::function<bool(std::string_view)>& keep)
        : root_(root), root_fd_(root_fd), max_threads_(max_threads), keep_(keep) {}

    ~Walker() {
        std::vector<std::jthread> threads;
        {
            std::lock_guard lock(mu_);
            stop_ = true;
            threads = std::move(threads_);
        }
        work_cv_.notify_all();
        threads.clear();  // joins
    }

    // Blocks until the job's entries are there, reading the folder here when no thread has
    // taken it yet.
    void wait_for(Job& job) {
        std::unique_lock lock(mu_);
        if (job.state == Job::State::Queued) {
            job.state = Job::State::Running;
            lock.unlock();
            list(job);
            lock.lock();
            job.state = Job::State::Done;
            publish(job);
            return;
        }
        waiting_ = &job;
        done_cv_.wait(lock, [&] { return job.state == Job::State::Done; });
        waiting_ = nullptr;
    }

    // The consumer is finished with a job: its entries no longer count against the look-ahead.
    void release(Job& job) {
        if (job.counted) {
            std::lock_guard lock(mu_);
            uncount(job);
        }
        // Swapped out, not assigned `{}`, which would keep the capacity.
        std::string().swap(job.names);
        std::vector<Item>().swap(job.items);
        std::vector<JobPtr>().swap(job.children);
    }

    // A folder the visitor pruned: nothing of it is read any more.
    void cancel(const JobPtr& job) {
        std::vector<JobPtr> todo{job};
        std::lock_guard lock(mu_);
        while (!todo.empty()) {
            JobPtr j = std::move(todo.back());
            todo.pop_back();
            j->cancelled = true;
            if (j->state != Job::State::Done) continue;
            uncount(*j);
            for (auto& c : j->children) todo.push_back(c);
        }
    }

private:
    // Folders read ahead of the visitor hold at most about this many entries.
    static constexpr std::size_t kLookAhead = 8192;
    // A tree smaller than this is walked on the calling thread alone: starting threads and
    // handing folders between them would cost more than they save.
    static constexpr std::size_t kSerialEntries = 2048;
    // Descriptors held for subfolders still to be opened; past this, a folder is opened by its
    // path from the root, so that a deep tree never holds a descriptor per level.
    static constexpr std::size_t kMaxHeld = 128;
    static constexpr std::size_t kDirBuf = 32 * 1024;

    // Under the lock.
    void uncount(Job& job) {
        if (!job.counted) return;
        const bool was_full = ahead_ >= kLookAhead;
        ahead_ -= job.items.size();
        job.counted = false;
        if (was_full && ahead_ < kLookAhead && idle_ > 0) work_cv_.notify_all();
    }

    // Reads the folder's names and their metadata. Anything that keeps a part of it from being
    // read (EACCES, EMFILE, an entry that can't be stat'ed) leaves it with no entries and the
    // error: a folder read in part would look like files deleted.
    void list(Job& job) {
        int fd = -1, open_error = 0;
        bool own = true;
        if (job.rel.empty()) {
            fd = root_fd_;
            own = false;
        } else if (job.parent) {
            const auto slash = job.rel.rfind('/');
            fd = ::openat(job.parent->fd, job.rel.c_str() + (slash == std::string::npos ? 0 : slash + 1), kDirFlags);
            open_error = errno;
            job.parent.reset();
        } else {
            fd = open_dir_beneath(root_fd_, job.rel);
            open_error = errno;
        }
        if (fd < 0) {
            // Gone, or no longer a folder, since its parent was read: nothing of it to keep.
            const bool vanished = open_error == ENOENT || open_error == ENOTDIR || open_error == ELOOP;
            if (!vanished) job.error = open_error ? open_error : EIO;
            return;
        }
        struct Close {
            int fd;
            bool own;
            ~Close() {
                if (own && fd >= 0) ::close(fd);
            }
        } close_fd{fd, own};
        const int err = read_folder(fd, job);
        if (err != 0) {
            job.error = err;
            std::string().swap(job.names);
            std::vector<Item>().swap(job.items);
            std::vector<JobPtr>().swap(job.children);
            return;
        }
        if (job.children.empty()) return;
        if (own && held_.load(std::memory_order_relaxed) >= kMaxHeld) return;
        auto dir = std::make_shared<DirFd>(fd, own, &held_);
        close_fd.own = false;
        for (auto& c : job.children) c->parent = dir;
    }

    // 0, or the error that kept part of the folder from being read.
    int read_folder(int fd, Job& job) {
        struct Name {
            std::uint32_t off;
            std::uint16_t len;
        };
        std::vector<Name> found;
        // On the heap: the consumer may list folders on a small stack.
        thread_local std::unique_ptr<char[]> buf = std::make_unique<char[]>(kDirBuf);
        for (;;) {
            const ssize_t n = ::getdents64(fd, buf.get(), kDirBuf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) break;
            for (ssize_t pos = 0; pos < n;) {
                const auto* e = reinterpret_cast<const dirent64*>(buf.get() + pos);
                pos += e->d_reclen;
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                const std::size_t len = std::strlen(e->d_name);
                found.push_back(Name{static_cast<std::uint32_t>(job.names.size()), static_cast<std::uint16_t>(len)});
                job.names.append(e->d_name, len + 1);  // kept NUL-terminated for fstatat
            }
        }
        const std::string& names = job.names;
        auto view = [&](const Name& n) { return std::string_view(names.data() + n.off, n.len); };
        std::sort(found.begin(), found.end(), [&](const Name& a, const Name& b) { return view(a) < view(b); });
        job.items.reserve(found.size());
        std::string rel = job.rel.empty() ? std::string() : job.rel + "/";
        const std::size_t prefix = rel.size();
        for (const auto& n : found) {
            rel.resize(prefix);
            rel.append(view(n));
            if (!keep_(rel)) continue;
            struct stat st {};
            if (::fstatat(fd, names.data() + n.off, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone since it was listed
                return errno;
            }
            Item it;
            it.name_off = n.off;
            it.name_len = n.len;
            it.type = type_of(st.st_mode);
            it.size = static_cast<std::uint64_t>(st.st_size);
            it.mtime_ns = ns(st.st_mtim);
            it.ctime_ns = ns(st.st_ctim);
            it.inode = st.st_ino;
            if (it.type == WalkEntry::Type::Dir) {
                it.child = static_cast<std::uint32_t>(job.children.size());
                job.children.push_back(std::make_shared<Job>());
                job.children.back()->rel = rel;
            }
            job.items.push_back(it);
        }
        return 0;
    }

    // Under the lock: a read folder's subfolders go on the stack, its first on top; threads
    // start once the tree has shown itself large, and sleeping ones wake for the new work.
    void publish(Job& job) {
        for (auto it = job.children.rbegin(); it != job.children.rend(); ++it) stack_.push_back(*it);
        listed_ += job.items.size();
        if (stop_) return;
        if (listed_ >= kSerialEntries)
            while (threads_.size() < max_threads_ && threads_.size() < stack_.size())
                threads_.emplace_back([this] { work(); });
        if (idle_ > 0 && !job.children.empty()) {
            if (job.children.size() >= idle_)
                work_cv_.notify_all();
            else
                for (std::size_t i = 0; i < job.children.size(); ++i) work_cv_.notify_one();
        }
    }

    void work() {
        std::unique_lock lock(mu_);
        for (;;) {
            while (!stop_ && (stack_.empty() || ahead_ >= kLookAhead)) {
                ++idle_;
                work_cv_.wait(lock);
                --idle_;
            }
            if (stop_) return;
            JobPtr job = std::move(stack_.back());
            stack_.pop_back();
            if (job->state != Job::State::Queued) continue;  // the consumer took it
            if (!job->cancelled) {
                job->state = Job::State::Running;
                lock.unlock();
                list(*job);
                lock.lock();
            }
            job->state = Job::State::Done;
            if (stop_) return;
            if (!job->cancelled) {
                job->counted = true;
                ahead_ += job->items.size();
                publish(*job);
            }
            if (waiting_ == job.get()) done_cv_.notify_one();
        }
    }

    const std::filesystem::path& root_;
    const int root_fd_;
    const unsigned max_threads_;
    const std::function<bool(std::string_view)>& keep_;

    std::mutex mu_;
    std::condition_variable work_cv_, done_cv_;
    std::vector<JobPtr> stack_;
    std::size_t ahead_ = 0;
    std::size_t listed_ = 0;
    std::size_t idle_ = 0;
    const Job* waiting_ = nullptr;  // the job the consumer waits for
    bool stop_ = false;
    std::atomic<std::size_t> held_{0};
    std::vector<std::jthread> threads_;
};

}  // namespace

std::expected<void, std::string> walk_parallel(const std::filesystem::path& root, unsigned threads,
                                               const std::function<bool(std::string_view rel)>& keep,
                                               const std::function<WalkAction(const WalkEntry&)>& visit,
                                               const std::function<void(const WalkEntry&)>& leave) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(root.string() + ": " + std::strerror(errno));
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    {
        Walker w(root, fd, threads, keep);
        // Depth-first over the folders with an explicit stack: no recursion however deep the
        // tree is.
        struct Frame {
            JobPtr job;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        stack.push_back(Frame{std::make_shared<Job>()});
        w.wait_for(*stack.back().job);
        WalkEntry e;
        while (!stack.empty()) {
            Frame& f = stack.back();
            Job& job = *f.job;
            if (f.next == job.items.size()) {
                const int error = job.error;
                w.release(job);
                stack.pop_back();
                if (!stack.empty()) {
                    const Job& parent = *stack.back().job;
                    fill(e, root, parent, parent.items[stack.back().next - 1]);
                    e.error = error;
                    leave(e);
                }
                continue;
            }
            const Item& it = job.items[f.next++];
            fill(e, root, job, it);
            const WalkAction a = visit(e);
            if (a == WalkAction::Stop) break;
            if (it.child == kNoChild) continue;
            JobPtr child = job.children[it.child];
            if (a == WalkAction::Prune) {
                w.cancel(child);
                continue;
            }
            w.wait_for(*child);
            stack.push_back(Frame{std::move(child)});
        }
    }
    ::close(fd);
    return {};
}

}  // namespace common
