#pragma once
// The snapshot store's stat cache as kept on disk beside the repository: what the last walk
// learnt about each settled file (its metadata and blob id) and the trees that walk wrote.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault_core/snapshot.hpp"

namespace vault_core::snapshot_cache {

// One file's metadata and blob id; its rel path is kept by the Entries it belongs to.
struct Entry {
    std::uint32_t path_off = 0;
    std::uint32_t path_len = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    ObjectId id;
    bool saved = false;  // in the file on disk exactly as it is here
    bool live = true;    // still a file of the working folder (cleared during a walk)
};

// Entries in walk order, their paths in one buffer: a few allocations for the whole vault.
class Entries {
public:
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    Entry& operator[](std::size_t i) { return list_[i]; }
    const Entry& operator[](std::size_t i) const { return list_[i]; }
    std::string_view rel(const Entry& e) const { return std::string_view(paths_).substr(e.path_off, e.path_len); }
    std::string_view rel(std::size_t i) const { return rel(list_[i]); }
    void push_back(std::string_view rel, Entry e) {
        e.path_off = static_cast<std::uint32_t>(paths_.size());
        e.path_len = static_cast<std::uint32_t>(rel.size());
        paths_.append(rel);
        list_.push_back(e);
    }
    void reserve(std::size_t entries, std::size_t path_bytes) {
        list_.reserve(entries);
        paths_.reserve(path_bytes);
    }
    std::size_t path_bytes() const { return paths_.size(); }
    std::vector<Entry>::iterator begin() { return list_.begin(); }
    std::vector<Entry>::iterator end() { return list_.end(); }
    std::vector<Entry>::const_iterator begin() const { return list_.begin(); }
    std::vector<Entry>::const_iterator end() const { return list_.end(); }

private:
    std::vector<Entry> list_;
    std::string paths_;
};

// What ties a cache file to one store and one working folder.
struct Identity {
    std::uint64_t repo_dev = 0;
    std::uint64_t repo_inode = 0;
    std::string workdir;
    bool operator==(const Identity&) const = default;
};

struct Contents {
    ObjectId root;                // the tree the walk gave
    std::vector<ObjectId> trees;  // every tree that walk wrote, sorted
    Entries entries;
};

// The walker's order: each folder's names bytewise, a folder's contents right after its name.
// That is byte order with the separator below every other byte.
bool walks_before(std::string_view a, std::string_view b);

// The identity of the store at `repo` for `workdir`; nothing when the store can't be read.
std::optional<Identity> identity_of(const std::filesystem::path& repo, const std::filesystem::path& workdir);

// The cache in `file`, or nothing when it is missing or doubtful in any way: another version,
// another store or folder, a wrong checksum, a truncated or malformed record, entries out of
// order. Reads at most a bounded amount, whatever the file holds.
std::optional<Contents> load(const std::filesystem::path& file, const Identity& expect);
// The same from an open file, read from its current offset.
std::optional<Contents> load_fd(int fd, const Identity& expect);

// Writes the entries whose status changed before `ctime_before` (the others are too young to be
// trusted by another process), then renames the file into place, so that a reader sees the old
// cache or the new one, never a part. Marks the written entries saved and gives their number;
// nothing when anything failed (the old file is then left as it was).
std::optional<std::size_t> save(const std::filesystem::path& file, const Identity& identity, const ObjectId& root,
                                const std::vector<ObjectId>& trees, Entries& entries, std::int64_t ctime_before);

}  // namespace vault_core::snapshot_cache
