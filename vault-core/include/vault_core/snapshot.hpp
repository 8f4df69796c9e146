#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/walk.hpp"
#include "vault_core/error.hpp"
#include "vault_core/events.hpp"

namespace vault_core {

// A git object id (tree, blob or commit): 20 bytes, written as 40 lower-case hex digits.
struct ObjectId {
    std::array<unsigned char, 20> bytes{};

    std::string hex() const;
    // Nothing unless the text is exactly 40 hex digits (either case).
    static std::optional<ObjectId> from_hex(std::string_view text);

    auto operator<=>(const ObjectId&) const = default;
    bool operator==(const ObjectId&) const = default;
};

// One difference between two trees.
struct Change {
    std::string path;  // rel path
    events::Op op;     // Create, Delete or Modify
    bool operator==(const Change&) const = default;
};

// The vault's history of tracked files, kept in a bare repository outside the vault. Used from
// one thread at a time.
class Snapshots {
public:
    // Opens the bare repository at `repo` (creating it when missing) for the files of `workdir`.
    static Result<Snapshots> open(const std::filesystem::path& repo, const std::filesystem::path& workdir);

    // Writes the tracked files of the working folder as a tree, without committing.
    Result<ObjectId> worktree_tree() const;
    // The same, handing `each_file` every tracked regular file the walk meets, those git can't
    // hold (below a ".git" folder) included: one walk for the snapshot and the caller.
    Result<ObjectId> worktree_tree(const std::function<void(const common::WalkEntry&)>& each_file) const;
    // A folder the last worktree_tree could not read (EACCES, EMFILE, ...), or a file too large
    // to take: it was taken as the head commit has it, never as empty or deleted. `reason` is the
    // system's sentence, or why the file wasn't taken.
    struct UnreadFolder {
        std::string rel;
        std::string reason;
        bool operator==(const UnreadFolder&) const = default;
    };
    const std::vector<UnreadFolder>& unread_folders() const;
    // The rel paths of the files worktree_tree() would take, as a diff from an empty tree names
    // them (in its order), without reading or storing any of them.
    Result<std::vector<std::string>> worktree_files() const;
    // While set, the walks above hand `found` the rel path of every name of our own temporary
    // pattern they meet (common::is_own_temp), from any of their threads; such names are never
    // part of a tree either way. The open vault finds its leftovers so, without a walk of its own.
    void on_own_temps(std::function<void(std::string_view rel)> found);
    // Makes `tree` the head of refs/heads/main; the head's own id when it already has that tree.
    Result<ObjectId> commit(const ObjectId& tree, std::string_view message) const;
    // The head commit's tree; nothing before the first commit.
    Result<std::optional<ObjectId>> head_tree() const;
    // The head commit; nothing before the first commit.
    Result<std::optional<ObjectId>> head() const;
    struct Commit {
        ObjectId id;
        ObjectId tree;
        std::string message;
    };
    // The commits made after `base` (after none: every commit), newest first; nothing when
    // `base` is not among the head's first `limit` ancestors.
    Result<std::optional<std::vector<Commit>>> commits_since(const std::optional<ObjectId>& base,
                                                             std::size_t limit) const;
    // The files that differ from `older` (the empty tree when absent) to `newer`, in path order.
    Result<std::vector<Change>> diff(const std::optional<ObjectId>& older, const ObjectId& newer) const;
    Result<std::string> blob(const ObjectId& id) const;
    // The file at `rel` in `tree`; nothing when the tree holds no file there.
    Result<std::optional<std::string>> blob_at(const ObjectId& tree, std::string_view rel) const;
    // The content hash of the bytes (their git blob id), without any repository.
    static Result<ObjectId> hash(std::string_view bytes);
    // Rebuilds the repository holding only these trees and blobs and the head's tree; the history
    // becomes one "compacted" commit per distinct kept tree, ending at the previous head's tree.
    Result<void> compact(const std::vector<ObjectId>& trees, const std::vector<ObjectId>& blobs);

    // The application's own small records (what a turn changed, where an open turn began), kept
    // in the store under refs/lodex/<name>, where nothing the agent writes in the vault reaches
    // them; compaction keeps them. A name is a few components of letters, digits, '-' and '_',
    // separated by '/'.
    Result<void> put_record(std::string_view name, std::string_view bytes) const;
    // Nothing when the store holds no record of that name.
    Result<std::optional<std::string>> record(std::string_view name) const;
    // Nothing to remove is not an error.
    Result<void> drop_record(std::string_view name) const;
    // The names of the records below `folder` ("turns" gives "turns/a", "turns/b"), in order.
    Result<std::vector<std::string>> record_names(std::string_view folder) const;

    const std::filesystem::path& workdir() const;
    const std::filesystem::path& repo_path() const;

    Snapshots(Snapshots&&) noexcept;
    Snapshots& operator=(Snapshots&&) noexcept;
    ~Snapshots();

private:
    struct Impl;  // the libgit2 handles and the blob-id cache
    explicit Snapshots(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vault_core

template <>
struct std::hash<vault_core::ObjectId> {
    std::size_t operator()(const vault_core::ObjectId& id) const noexcept {
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | id.bytes[i];
        return h;
    }
};
