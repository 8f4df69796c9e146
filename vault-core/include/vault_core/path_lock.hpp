#pragma once
#include <filesystem>
#include <memory>
#include <mutex>  // recursive: a write may sync, and the sync may touch the same file
#include <string_view>

namespace vault_core {

// Held while one vault's notebooks, pages or snapshots are read, changed and written back.
// It serialises the session's thread, the tool server's threads and other processes on the
// same vault (a second instance, the developer harness): the in-process part is a recursive
// mutex, the part between processes an flock on `.vault/write.lock`, taken by the outermost
// holder only.
class VaultLock {
public:
    VaultLock() = default;
    VaultLock(VaultLock&&) noexcept;
    VaultLock& operator=(VaultLock&&) noexcept;
    ~VaultLock();

    struct Slot;

private:
    friend VaultLock lock_vault(const std::filesystem::path& root);
    explicit VaultLock(Slot* slot);
    void release();
    Slot* slot_ = nullptr;
};

// `root` is the vault's canonical root.
VaultLock lock_vault(const std::filesystem::path& root);

}  // namespace vault_core
