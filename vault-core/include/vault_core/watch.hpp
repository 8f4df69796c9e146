#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vault_core/error.hpp"

namespace vault_core::watch {

// Watches the vault folder and turns each burst of file-system events, once it has been quiet
// for the debounce time, into one batch: the sorted tracked rel paths that changed.
class Watcher {
public:
    // `root` must be the vault's canonical root.
    static Result<Watcher> start(const std::filesystem::path& root, std::chrono::milliseconds debounce);
    // The next batch, or nothing when the timeout passed first.
    std::optional<std::vector<std::string>> next_batch(std::chrono::milliseconds timeout);

    // How many changes below the root the watcher has seen, for unchanged_since(); nothing when
    // it can't vouch for the folder: events were lost, a folder is not watched, or the file
    // system may change from elsewhere unseen.
    std::optional<std::uint64_t> mark() const;
    // Nothing changed below the root since `mark` was read: no change seen since, none waiting
    // in the kernel's queue, and the watcher still vouches for the whole folder.
    bool unchanged_since(std::uint64_t mark) const;

    Watcher(Watcher&&) noexcept;
    Watcher& operator=(Watcher&&) noexcept;
    ~Watcher();

private:
    struct Impl;
    explicit Watcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vault_core::watch
