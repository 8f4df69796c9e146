#include "vault_core/path_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

namespace vault_core {

struct VaultLock::Slot {
    std::recursive_mutex mu;
    std::filesystem::path file;
    // Guarded by `mu`: how deep the holding thread is, and the descriptor holding the flock.
    int depth = 0;
    int fd = -1;
};

VaultLock lock_vault(const std::filesystem::path& root) {
    // Slots are never freed: a process opens few vaults.
    static std::mutex table_mu;
    static std::map<std::string, std::unique_ptr<VaultLock::Slot>, std::less<>> table;
    VaultLock::Slot* slot;
    {
        std::lock_guard g(table_mu);
        auto& s = table[root.string()];
        if (!s) {
            s = std::make_unique<VaultLock::Slot>();
            s->file = root / ".vault" / "write.lock";
        }
        slot = s.get();
    }
    slot->mu.lock();
    if (slot->depth++ == 0) {
        // Without the file (a read-only vault, say) the writes that follow fail on their own.
        // Opened without following a link, the folder included: a linked `.vault` could
        // otherwise have the lock file made outside the vault.
        const int dir = ::open(slot->file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        slot->fd = dir < 0 ? -1 : ::openat(dir, "write.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (dir >= 0) ::close(dir);
        if (slot->fd >= 0)
            while (::flock(slot->fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    return VaultLock(slot);
}

VaultLock::VaultLock(Slot* slot) : slot_(slot) {}
VaultLock::VaultLock(VaultLock&& o) noexcept : slot_(o.slot_) { o.slot_ = nullptr; }
VaultLock& VaultLock::operator=(VaultLock&& o) noexcept {
    if (this != &o) {
        release();
        slot_ = o.slot_;
        o.slot_ = nullptr;
    }
    return *this;
}
VaultLock::~VaultLock() { release(); }

void VaultLock::release() {
    if (!slot_) return;
    if (--slot_->depth == 0 && slot_->fd >= 0) {
        ::close(slot_->fd);  // drops the flock
        slot_->fd = -1;
    }
    slot_->mu.unlock();
    slot_ = nullptr;
}

}  // namespace vault_core
