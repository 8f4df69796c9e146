#pragma once
// The check a rewrite of a vault file makes immediately before its new bytes replace the file.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/fs.hpp"
#include "common/read_below.hpp"
#include "exists.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::vault {

// Whether the file still holds exactly `read`, the bytes the new text of `rel` was made from.
// The agent and editors write without the vault's lock, often in place (truncate, then write):
// a rewrite made meanwhile makes this false, so it is never silently replaced. The file asked
// about is `rel` or a sibling of it (see common::atomic_write_if), read below the root.
inline common::StillCheck still_reads(const std::filesystem::path& root, const std::string& rel, std::string read) {
    return [root, rel, read = std::move(read)](const std::filesystem::path& file) {
        auto now = common::read_below(root, file.lexically_relative(root).string(), kDocLimit);
        return now && *now == read;
    };
}

// Whether nothing is at the file yet, for `rel` being created.
inline common::StillCheck still_absent() {
    return [](const std::filesystem::path& file) { return !lexists(file); };
}

// Runs a read-change-write again, a few times, while it fails in a way a moment may mend (`again`
// says which: by default a file rewritten between the read and the write); a bounded wait
// between tries lets a rewrite in progress end.
template <class Act, class Again>
auto retrying(Act act, Again again) -> decltype(act()) {
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        auto r = act();
        if (r || attempt == kTries || !again(r.error())) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
    }
}

template <class Act>
auto retrying(Act act) -> decltype(act()) {
    return retrying(act, [](const Error& e) { return e.kind() == Error::Kind::Conflict; });
}

}  // namespace vault_core::vault
