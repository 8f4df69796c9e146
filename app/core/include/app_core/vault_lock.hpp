#pragma once
// One application session per vault: the session that opens a vault holds an advisory lock on
// the vault's folder for as long as it is open, and a session of another process is refused.
// The kernel drops the lock when the holding process ends, however it ends.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace app_core::vault_lock {

inline constexpr std::string_view kOpenElsewhere = "This vault is open in another lodex window.";

// This process's hold on one vault folder. Every hold of the process on the same folder shares
// one lock, so the folder can be reopened while an earlier session of it is still ending; the
// lock goes with the last hold.
class Hold {
public:
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    struct Key {
        unsigned long long dev = 0, ino = 0;
        auto operator<=>(const Key&) const = default;
    };
    explicit Hold(Key key) : key_(key) {}

private:
    Key key_;
};

// Takes the lock of the vault in `folder` (created when missing, as opening a vault would):
// refused with `kOpenElsewhere` when another process holds it. A folder that can't be opened
// gives no hold, and opening the vault then says why; a file system without locks gives a hold
// that locks nothing.
std::expected<std::shared_ptr<Hold>, std::string> acquire(const std::filesystem::path& folder);

}  // namespace app_core::vault_lock
