#include "app_core/vault_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace app_core::vault_lock {
namespace {

// The lock is taken on the vault's folder itself rather than on a file inside it or in the
// data folder: it holds for every path that leads to the folder and every data folder a
// process uses, it survives the folder being renamed, and the agent, which may change any file
// in the vault, can't remove or replace it.
constexpr int kHeldTries = 20;
constexpr auto kHeldPause = std::chrono::milliseconds(25);

struct Locked {
    int fd = -1;
    std::size_t holds = 0;
};

struct Registry {
    std::mutex mu;
    std::map<Hold::Key, Locked> folders;
};

Registry& registry() {
    // Never destroyed: a session may still be ending on a thread of its own at exit.
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

Hold::~Hold() {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.folders.find(key_);
    if (it == r.folders.end() || --it->second.holds > 0) return;
    ::close(it->second.fd);
    r.folders.erase(it);
}

std::expected<std::shared_ptr<Hold>, std::string> acquire(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::shared_ptr<Hold>();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::shared_ptr<Hold>();
    }
    const Hold::Key key{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};

    auto& r = registry();
    // A child being started holds a copy of every descriptor until it runs its program, and the
    // lock with it: a lock this process has just let go of can look held for that moment. A
    // lock still held after a short while belongs to another process.
    for (int attempt = 0;; ++attempt) {
        {
            std::lock_guard lock(r.mu);
            if (auto it = r.folders.find(key); it != r.folders.end()) {
                ::close(fd);
                ++it->second.holds;
                return std::make_shared<Hold>(key);
            }
            int rc;
            do rc = ::flock(fd, LOCK_EX | LOCK_NB);
            while (rc != 0 && errno == EINTR);
            const int e = rc == 0 ? 0 : errno;
            if (e != EWOULDBLOCK) {
                // Some network file systems lock no folders: the vault opens as it did before.
                if (e != 0)
                    std::fputs(fmt::format("the vault's folder can't be locked ({}); another lodex window could "
                                           "open it too\n",
                                           std::strerror(e))
                                   .c_str(),
                               stderr);
                r.folders.emplace(key, Locked{fd, 1});
                return std::make_shared<Hold>(key);
            }
        }
        if (attempt == kHeldTries) {
            ::close(fd);
            return std::unexpected(std::string(kOpenElsewhere));
        }
        std::this_thread::sleep_for(kHeldPause);
    }
}

}  // namespace app_core::vault_lock
