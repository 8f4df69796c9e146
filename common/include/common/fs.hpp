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

// As atomic_write, with `still` asked once the new bytes are written and synced, immediately
// before the rename, so that a check of the old file holds as late as the file system allows:
// when it answers false the target is left as it is and the answer is false.
std::expected<bool, std::error_code> atomic_write_if(const std::filesystem::path& path, std::string_view bytes,
                                                     const std::function<bool()>& still, unsigned mode = 0644);

// Replaces many files, each as atomic_write does, but made durable together: each file's bytes
// go to a sibling at once; commit() syncs the siblings together (several at a time, so that the
// file system groups them), renames them over their targets and syncs each folder once. A crash at any point leaves
// every target whole, old or new. Siblings not committed are removed when the batch ends.
class AtomicBatch {
public:
    struct Failure {
        std::filesystem::path path;
        std::error_code error;
    };

    AtomicBatch() = default;
    AtomicBatch(const AtomicBatch&) = delete;
    AtomicBatch& operator=(const AtomicBatch&) = delete;
    ~AtomicBatch();

    std::expected<void, Failure> add(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);
    // Files added so far, not yet committed.
    std::size_t size() const { return pending_.size(); }
    // On a failure before the renames nothing was replaced; a failed rename stops the batch
    // there, and the files before it stay replaced.
    std::expected<void, Failure> commit();

private:
    struct Pending {
        std::filesystem::path target;
        std::filesystem::path temp;
    };
    void discard();
    std::vector<Pending> pending_;
};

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
