#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace common {

// Replaces `path` atomically: writes a sibling temporary file, syncs it, renames it over the
// target and syncs the folder. A failure leaves the old file as it was. A new file gets
// `mode`; an existing file keeps its permission bits.
std::expected<void, std::error_code> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                                  unsigned mode = 0644);

// Whether `file` still holds what new bytes were made from (or, for a file being created, that
// nothing is there).
using StillCheck = std::function<bool(const std::filesystem::path& file)>;

// As atomic_write, with `still` asked once the new bytes are written and synced: of the target
// immediately before it is replaced, and again of the old file right after it was swapped out
// (it then sits at a sibling name), so that a rewrite made in place up to the replacement is
// caught. When either answer is false the target is left as it was and the answer is false.
std::expected<bool, std::error_code> atomic_write_if(const std::filesystem::path& path, std::string_view bytes,
                                                     const StillCheck& still, unsigned mode = 0644);

// Replaces many files, each as atomic_write does, but made durable together: each file's bytes
// go to a sibling at once; commit() syncs the siblings together (several at a time, so that the
// file system groups them), renames them over their targets and syncs each folder once. A crash
// at any point leaves every target whole, old or new. Siblings not committed are removed when
// the batch ends.
class AtomicBatch {
public:
    struct Failure {
        std::filesystem::path path;
        std::error_code error;
    };
    // What became of one file added.
    struct Done {
        std::filesystem::path path;
        bool replaced = false;
        std::error_code error;  // why the rename failed; empty when its check answered false
    };

    AtomicBatch() = default;
    AtomicBatch(const AtomicBatch&) = delete;
    AtomicBatch& operator=(const AtomicBatch&) = delete;
    ~AtomicBatch();

    // `still`, when given, is asked immediately before this file's rename, as atomic_write_if
    // asks it: when it answers false the file is left as it is.
    std::expected<void, Failure> add(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644,
                                     StillCheck still = {});
    // Files added so far, not yet committed.
    std::size_t size() const { return pending_.size(); }
    // On a failure before the renames nothing was replaced. Otherwise each file, in the order
    // added: a failed rename or a check that answered false leaves that file as it was and the
    // others go on.
    std::expected<std::vector<Done>, Failure> commit();

private:
    struct Pending {
        std::filesystem::path target;
        std::filesystem::path temp;
        StillCheck still;
    };
    void discard();
    std::vector<Pending> pending_;
};

// Whether a file name is one of the siblings the writes above make: ".lodex-{16 hex}.tmp", or
// the earlier ".{target}.{16 hex}.tmp". One left behind by a crash is a stale copy to remove.
bool is_own_temp(std::string_view name);

// nofollow::open_beneath for callers that hold plain descriptors: -1 with errno set (ELOOP for a
// link on the way, EXDEV for a path that would leave the folder) when it refuses.
int open_beneath(int dir_fd, const std::string& rel, int flags);

// Writes all the bytes to the descriptor, again after an interruption; false with errno set.
bool write_all(int fd, std::string_view bytes);

// The whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The system's sentence for an error code ("No such file or directory").
std::string error_text(const std::error_code& ec);

}  // namespace common
