#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace common {

struct WalkEntry {
    enum class Type { File, Dir, Symlink, Other };
    std::string rel;  // below the root, "/"-joined raw bytes of the names
    Type type = Type::Other;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;
    // In walk_parallel's `leave`: the errno that kept the folder's contents from being read
    // (they were then not visited, and are not known to be gone); 0 when they were read.
    int error = 0;
    const std::filesystem::path* root = nullptr;

    // The root joined with `rel`; made on demand, since most visits never need it.
    std::filesystem::path path() const { return *root / rel; }
};

// Prune skips a folder's contents; Stop ends the walk.
enum class WalkAction { Continue, Prune, Stop };

// Visits everything below `root` depth-first, each folder's names in byte order, from lstat
// (symbolic links are reported as Symlink and never followed). A folder that can't be read is
// skipped. An error only when the root itself can't be read.
std::expected<void, std::string> walk(const std::filesystem::path& root,
                                      const std::function<WalkAction(const WalkEntry&)>& visit);

// The same walk with folders read and their entries stat'ed ahead of the visitor by a small pool
// of threads (at most `threads`; 0 sizes it to the machine). `keep` is asked, from any thread,
// about every entry's rel path before its metadata is read: an entry it refuses is neither
// visited nor descended into. `visit` sees the kept entries on the calling thread in walk()'s
// order; `leave` follows the contents of each folder that was descended into, and says when they
// could not be read. Folders are opened from their parent's descriptor (or below the root)
// without following a symbolic link, however deep they are.
std::expected<void, std::string> walk_parallel(const std::filesystem::path& root, unsigned threads,
                                               const std::function<bool(std::string_view rel)>& keep,
                                               const std::function<WalkAction(const WalkEntry&)>& visit,
                                               const std::function<void(const WalkEntry&)>& leave);

}  // namespace common
