#include "vault_core/snapshot.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/utf8.hpp"
#include "common/walk.hpp"
#include "vault_core/layout.hpp"

namespace vault_core {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBranch = "refs/heads/main";
constexpr const char* kSignatureName = "vault";
constexpr const char* kSignatureEmail = "vault@localhost";
constexpr std::int64_t kSettleNs = 2'000'000'000;

// libgit2's global state lives as long as the process.
struct Libgit2 {
    Libgit2() { git_libgit2_init(); }
    ~Libgit2() { git_libgit2_shutdown(); }
};
void ensure_libgit2() { static Libgit2 lib; }

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

using RepoPtr = Handle<git_repository, git_repository_free>;
using OdbPtr = Handle<git_odb, git_odb_free>;
using IndexPtr = Handle<git_index, git_index_free>;
using TreePtr = Handle<git_tree, git_tree_free>;
using CommitPtr = Handle<git_commit, git_commit_free>;
using BlobPtr = Handle<git_blob, git_blob_free>;
using DiffPtr = Handle<git_diff, git_diff_free>;
using EntryPtr = Handle<git_tree_entry, git_tree_entry_free>;
using SigPtr = Handle<git_signature, git_signature_free>;
using OdbObjPtr = Handle<git_odb_object, git_odb_object_free>;

Error last_git_error() {
    const git_error* e = git_error_last();
    return Error::git(e && e->message ? e->message : "unknown libgit2 error");
}

git_oid to_oid(const ObjectId& id) {
    git_oid o;
    std::memcpy(o.id, id.bytes.data(), id.bytes.size());
    return o;
}

ObjectId from_oid(const git_oid& o) {
    ObjectId id;
    std::memcpy(id.bytes.data(), o.id, id.bytes.size());
    return id;
}

Result<RepoPtr> init_bare(const fs::path& path) {
    git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    opts.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_MKPATH;
    // HEAD names the only branch, so that `git log` on the store shows its history.
    opts.initial_head = "main";
    git_repository* raw = nullptr;
    if (git_repository_init_ext(&raw, path.c_str(), &opts) < 0) return fail(last_git_error());
    return RepoPtr(raw);
}

Result<RepoPtr> open_bare(const fs::path& path) {
    git_repository* raw = nullptr;
    if (git_repository_open_bare(&raw, path.c_str()) < 0) return fail(last_git_error());
    return RepoPtr(raw);
}

Result<OdbPtr> odb_of(git_repository* repo) {
    git_odb* raw = nullptr;
    if (git_repository_odb(&raw, repo) < 0) return fail(last_git_error());
    return OdbPtr(raw);
}

// The sibling folder `<name>.git.new` / `<name>.git.old` of a repository path.
fs::path sibling(const fs::path& repo, const char* ext) {
    fs::path p = repo;
    p.replace_extension(ext);
    return p;
}

// Whether any component is ".git" in any letter case: git refuses to hold such paths.
bool has_git_component(std::string_view rel) {
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        std::string_view c = rel.substr(start, end - start);
        if (c.size() == 4 && c[0] == '.' && (c[1] | 0x20) == 'g' && (c[2] | 0x20) == 'i' && (c[3] | 0x20) == 't')
            return true;
        start = end + 1;
    }
    return false;
}

enum class ReadResult { Ok, Vanished, Failed };

// Reads a whole file into `buf`, whose capacity is reused from file to file (never shrunk or
// cleared, which would cost a fill per file); the bytes are the first `len`. Never follows a
// symbolic link.
ReadResult read_into(const fs::path& path, std::string& buf, std::size_t& len, std::error_code& ec) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        int err = errno;
        // Gone, or replaced by a link or a non-folder parent since the walk saw it.
        if (err == ENOENT || err == ENOTDIR || err == ELOOP) return ReadResult::Vanished;
        ec.assign(err, std::generic_category());
        return ReadResult::Failed;
    }
    len = 0;
    for (;;) {
        if (buf.size() - len < 65536) buf.resize(std::max<std::size_t>(buf.size() * 2, len + 65536));
        ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec.assign(errno, std::generic_category());
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ReadResult::Ok;
}

struct CacheEntry {
    std::string rel;
    std::int64_t mtime_ns;
    std::uint64_t size;
    git_oid id;
};
// Kept in walk order, so that the next walk finds its entries by a merge instead of lookups.
using Cache = std::vector<CacheEntry>;

// The walker's order: each folder's names bytewise, a folder's contents right after its name.
// That is byte order with the separator below every other byte.
bool walks_before(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        const unsigned ca = a[i] == '/' ? 0u : static_cast<unsigned char>(a[i]);
        const unsigned cb = b[i] == '/' ? 0u : static_cast<unsigned char>(b[i]);
        return ca < cb;
    }
    return a.size() < b.size();
}

}  // namespace

std::string ObjectId::hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(40, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return s;
}

std::optional<ObjectId> ObjectId::from_hex(std::string_view text) {
    if (text.size() != 40) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    ObjectId id;
    for (std::size_t i = 0; i < 20; ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return id;
}

struct Snapshots::Impl {
    fs::path workdir;
    fs::path repo_path;
    RepoPtr repo;
    OdbPtr odb;
    // The object database's writing backend (its loose objects), or nothing to write through
    // the database as a whole.
    git_odb_backend* writer = nullptr;
    mutable Cache blob_ids;
    // The index of the last walk, kept so that folders whose files are unchanged keep their
    // tree ids (libgit2's tree cache) and are not rebuilt. It always holds every cache entry
    // with its blob id, and is dropped together with the cache.
    mutable IndexPtr index;

    Result<ObjectId> commit(const git_oid& tree_id, std::string_view message) const;
    Result<void> store_blob(std::string_view bytes, git_oid& out) const;
    void set_repo(RepoPtr r, OdbPtr o);
};

void Snapshots::Impl::set_repo(RepoPtr r, OdbPtr o) {
    odb = std::move(o);
    repo = std::move(r);
    writer = nullptr;
    for (std::size_t i = 0, n = git_odb_num_backends(odb.get()); i < n; ++i) {
        git_odb_backend* b = nullptr;
        if (git_odb_get_backend(&b, odb.get(), i) == 0 && b->write) {
            writer = b;
            break;
        }
    }
}

Snapshots::Snapshots(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Snapshots::Snapshots(Snapshots&&) noexcept = default;
Snapshots& Snapshots::operator=(Snapshots&&) noexcept = default;
Snapshots::~Snapshots() = default;

const fs::path& Snapshots::workdir() const { return impl_->workdir; }
const fs::path& Snapshots::repo_path() const { return impl_->repo_path; }

Result<Snapshots> Snapshots::open(const fs::path& repo, const fs::path& workdir) {
    ensure_libgit2();
    auto impl = std::make_unique<Impl>();
    impl->workdir = workdir;
    // A trailing separator would make the sibling names wrong.
    impl->repo_path = repo.has_filename() ? repo : repo.parent_path();

    const fs::path& path = impl->repo_path;
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    Result<RepoPtr> repo_handle = fail(Error::git("not opened"));
    if (ec) {
        // A compaction that stopped between its two renames left the history under the old
        // name; bring it back rather than starting an empty store.
        fs::path old = sibling(path, ".git.old");
        std::error_code old_ec;
        if (fs::is_directory(fs::symlink_status(old, old_ec))) {
            fs::rename(old, path, old_ec);
            if (old_ec) return fail(Error::io(old_ec, old));
            repo_handle = open_bare(path);
        } else {
            repo_handle = init_bare(path);
        }
    } else {
        repo_handle = open_bare(path);
    }
    if (!repo_handle) return fail(repo_handle.error());
    auto odb = odb_of(repo_handle->get());
    if (!odb) return fail(odb.error());
    impl->set_repo(std::move(*repo_handle), std::move(*odb));
    return Snapshots(std::move(impl));
}

namespace {

// The blob id with OpenSSL's SHA-1, several times faster than libgit2's own here; the id is the
// same by definition ("blob <length>\0" followed by the bytes).
bool blob_id(std::string_view bytes, git_oid& out) {
    struct Ctx {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Ctx() { EVP_MD_CTX_free(ctx); }
    };
    thread_local Ctx c;
    const std::string header = "blob " + std::to_string(bytes.size());
    unsigned int n = 0;
    return c.ctx && EVP_DigestInit_ex(c.ctx, EVP_sha1(), nullptr) == 1 &&
           EVP_DigestUpdate(c.ctx, header.c_str(), header.size() + 1) == 1 &&
           EVP_DigestUpdate(c.ctx, bytes.data(), bytes.size()) == 1 && EVP_DigestFinal_ex(c.ctx, out.id, &n) == 1 &&
           n == GIT_OID_RAWSZ;
}

}  // namespace

// Hashing and checking existence is much cheaper than writing: libgit2 would touch the
// existing loose file of every unchanged blob. A missing blob goes straight to the loose
// backend with the id already known, saving libgit2 a second hash and existence check.
Result<void> Snapshots::Impl::store_blob(std::string_view bytes, git_oid& out) const {
    if (!blob_id(bytes, out) && git_odb_hash(&out, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) < 0)
        return fail(last_git_error());
    if (git_odb_exists_ext(odb.get(), &out, GIT_ODB_LOOKUP_NO_REFRESH)) return {};
    int rc = 0;
    if (writer) {
        rc = writer->write(writer, &out, bytes.data(), bytes.size(), GIT_OBJECT_BLOB);
    } else {
        git_oid written;
        rc = git_odb_write(&written, odb.get(), bytes.data(), bytes.size(), GIT_OBJECT_BLOB);
    }
    if (rc < 0) return fail(last_git_error());
    return {};
}

Result<ObjectId> Snapshots::worktree_tree() const {
    Impl& s = *impl_;
    if (!s.index) {
        git_index* raw = nullptr;
        if (git_index_new(&raw) < 0) return fail(last_git_error());
        s.index.reset(raw);
    }
    git_index* index = s.index.get();
    // The old cache is taken out first so that a failed walk leaves the store with none.
    Cache previous = std::move(s.blob_ids);
    s.blob_ids = Cache();
    Cache next;
    next.reserve(previous.size());
    std::size_t cursor = 0;
    const std::int64_t walk_start = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();

    std::optional<Error> failure;
    std::string buf;
    std::size_t seen = 0;
    std::vector<std::string> recent;  // seen files too new for the cache
    auto visit = [&](const common::WalkEntry& e) -> common::WalkAction {
        if (failure) return common::WalkAction::Prune;
        if (!layout::is_tracked(e.rel) || has_git_component(e.rel)) return common::WalkAction::Prune;
        if (e.type != common::WalkEntry::Type::File) return common::WalkAction::Continue;

        while (cursor < previous.size() && walks_before(previous[cursor].rel, e.rel)) ++cursor;
        CacheEntry* hit = cursor < previous.size() && previous[cursor].rel == e.rel ? &previous[cursor++] : nullptr;
        // A hit was in the last tree with this id, so its index entry is already right.
        const bool unchanged = hit && hit->size == e.size && hit->mtime_ns == e.mtime_ns;
        git_oid id;
        if (unchanged) {
            id = hit->id;
        } else {
            std::error_code ec;
            std::size_t len = 0;
            switch (read_into(e.path(), buf, len, ec)) {
                case ReadResult::Vanished: return common::WalkAction::Continue;
                case ReadResult::Failed: failure = Error::io(ec, e.path()); return common::WalkAction::Prune;
                case ReadResult::Ok: break;
            }
            if (auto r = s.store_blob(std::string_view(buf.data(), len), id); !r) {
                failure = r.error();
                return common::WalkAction::Prune;
            }
        }
        ++seen;
        // Files changed in the last two seconds are hashed again next time: a write within the
        // file system's timestamp granularity could otherwise keep the same size and mtime.
        if (walk_start - e.mtime_ns > kSettleNs)
            next.push_back(CacheEntry{hit ? std::move(hit->rel) : e.rel, e.mtime_ns, e.size, id});
        else
            recent.push_back(e.rel);

        // An entry that is already right is left alone: adding it again would drop the tree
        // ids the index remembers for its folders.
        if (unchanged) return common::WalkAction::Continue;
        const git_index_entry* current = git_index_get_bypath(index, e.rel.c_str(), 0);
        if (current && current->mode == GIT_FILEMODE_BLOB && git_oid_equal(&current->id, &id))
            return common::WalkAction::Continue;
        git_index_entry entry{};
        entry.mode = GIT_FILEMODE_BLOB;
        entry.id = id;
        entry.file_size = static_cast<std::uint32_t>(e.size);
        entry.flags = static_cast<std::uint16_t>(std::min<std::size_t>(e.rel.size(), 0xFFF));
        entry.path = e.rel.c_str();
        if (git_index_add(index, &entry) < 0) {
            failure = last_git_error();
            return common::WalkAction::Prune;
        }
        return common::WalkAction::Continue;
    };
    auto walked = common::walk(s.workdir, visit);
    if (!walked) failure = Error::io(walked.error());
    if (failure) {
        s.index.reset();
        return fail(*failure);
    }

    // Every file seen is in the index, so any surplus are files that are gone.
    if (git_index_entrycount(index) > seen) {
        std::unordered_set<std::string_view> present(recent.begin(), recent.end());
        for (const auto& c : next) present.insert(c.rel);
        std::vector<std::string> gone;
        for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
            const char* path = git_index_get_byindex(index, i)->path;
            if (!present.contains(path)) gone.emplace_back(path);
        }
        for (const auto& path : gone)
            if (git_index_remove(index, path.c_str(), 0) < 0) {
                s.index.reset();
                return fail(last_git_error());
            }
    }

    // Every blob was just written or found, so the per-entry existence check is pure cost.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_OBJECT_CREATION, 0);
    git_oid tree;
    int rc = git_index_write_tree_to(&tree, index, s.repo.get());
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_OBJECT_CREATION, 1);
    if (rc < 0) {
        s.index.reset();
        return fail(last_git_error());
    }
    s.blob_ids = std::move(next);
    return from_oid(tree);
}

Result<ObjectId> Snapshots::Impl::commit(const git_oid& tree_id, std::string_view message) const {
    // Another process committing to the same store at once would fork the branch: the parent is
    // read and the branch moved under an flock beside the store.
    const fs::path lock_file = sibling(repo_path, ".git.lock");
    int lock_fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd >= 0)
        while (::flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0) ::close(fd);
        }
    } unlock{lock_fd};
    git_oid head_id;
    CommitPtr head;
    if (git_reference_name_to_id(&head_id, repo.get(), kBranch) == 0) {
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo.get(), &head_id) < 0) return fail(last_git_error());
        head.reset(raw);
        if (git_oid_equal(git_commit_tree_id(head.get()), &tree_id)) return from_oid(head_id);
    }
    git_signature* raw_sig = nullptr;
    if (git_signature_now(&raw_sig, kSignatureName, kSignatureEmail) < 0) return fail(last_git_error());
    SigPtr sig(raw_sig);
    git_tree* raw_tree = nullptr;
    if (git_tree_lookup(&raw_tree, repo.get(), &tree_id) < 0) return fail(last_git_error());
    TreePtr tree(raw_tree);
    std::string msg(message);
    const git_commit* parents[1] = {head.get()};
    git_oid out;
    if (git_commit_create(&out, repo.get(), kBranch, sig.get(), sig.get(), nullptr, msg.c_str(), tree.get(),
                          head ? 1 : 0, parents) < 0)
        return fail(last_git_error());
    return from_oid(out);
}

Result<ObjectId> Snapshots::commit(const ObjectId& tree, std::string_view message) const {
    return impl_->commit(to_oid(tree), message);
}

Result<std::optional<ObjectId>> Snapshots::head_tree() const {
    git_oid head_id;
    if (git_reference_name_to_id(&head_id, impl_->repo.get(), kBranch) != 0) return std::optional<ObjectId>();
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, impl_->repo.get(), &head_id) < 0) return fail(last_git_error());
    CommitPtr head(raw);
    return std::optional<ObjectId>(from_oid(*git_commit_tree_id(head.get())));
}

Result<std::vector<Change>> Snapshots::diff(const std::optional<ObjectId>& older, const ObjectId& newer) const {
    git_repository* repo = impl_->repo.get();
    auto lookup = [&](const ObjectId& id) -> Result<TreePtr> {
        git_oid oid = to_oid(id);
        git_tree* raw = nullptr;
        if (git_tree_lookup(&raw, repo, &oid) < 0) return fail(last_git_error());
        return TreePtr(raw);
    };
    auto new_tree = lookup(newer);
    if (!new_tree) return fail(new_tree.error());
    TreePtr old_tree;
    if (older) {
        auto t = lookup(*older);
        if (!t) return fail(t.error());
        old_tree = std::move(*t);
    }
    git_diff* raw = nullptr;
    if (git_diff_tree_to_tree(&raw, repo, old_tree.get(), new_tree->get(), nullptr) < 0) return fail(last_git_error());
    DiffPtr d(raw);

    std::vector<Change> changes;
    const std::size_t n = git_diff_num_deltas(d.get());
    changes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(d.get(), i);
        const char* path = delta->status == GIT_DELTA_DELETED ? delta->old_file.path : delta->new_file.path;
        if (!path) continue;
        std::string text = common::utf8::lossy(path);
        std::replace(text.begin(), text.end(), '\\', '/');
        events::Op op = delta->status == GIT_DELTA_ADDED     ? events::Op::Create
                        : delta->status == GIT_DELTA_DELETED ? events::Op::Delete
                                                             : events::Op::Modify;
        changes.push_back(Change{std::move(text), op});
    }
    return changes;
}

Result<std::string> Snapshots::blob(const ObjectId& id) const {
    git_oid oid = to_oid(id);
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, impl_->repo.get(), &oid) < 0) return fail(last_git_error());
    BlobPtr b(raw);
    return std::string(static_cast<const char*>(git_blob_rawcontent(b.get())),
                       static_cast<std::size_t>(git_blob_rawsize(b.get())));
}

Result<std::optional<std::string>> Snapshots::blob_at(const ObjectId& tree, std::string_view rel) const {
    git_oid oid = to_oid(tree);
    git_tree* raw_tree = nullptr;
    if (git_tree_lookup(&raw_tree, impl_->repo.get(), &oid) < 0) return fail(last_git_error());
    TreePtr t(raw_tree);
    if (rel.empty()) return std::optional<std::string>();
    std::string path(rel);
    git_tree_entry* raw_entry = nullptr;
    int rc = git_tree_entry_bypath(&raw_entry, t.get(), path.c_str());
    if (rc == GIT_ENOTFOUND) return std::optional<std::string>();
    if (rc < 0) return fail(last_git_error());
    EntryPtr entry(raw_entry);
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::optional<std::string>();
    auto bytes = blob(from_oid(*git_tree_entry_id(entry.get())));
    if (!bytes) return fail(bytes.error());
    return std::optional<std::string>(std::move(*bytes));
}

Result<ObjectId> Snapshots::hash(std::string_view bytes) {
    ensure_libgit2();
    git_oid oid;
    if (git_odb_hash(&oid, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) < 0) return fail(last_git_error());
    return from_oid(oid);
}

namespace {

// Copies an object and, for a tree, everything below it; an object the target already has
// is taken to be complete.
Result<void> copy_object(git_repository* from_repo, git_odb* from, git_odb* to, const git_oid& id) {
    if (git_odb_exists_ext(to, &id, GIT_ODB_LOOKUP_NO_REFRESH)) return {};
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, from, &id) < 0) return fail(last_git_error());
    OdbObjPtr obj(raw);
    const git_object_t type = git_odb_object_type(obj.get());
    git_oid written;
    if (git_odb_write(&written, to, git_odb_object_data(obj.get()), git_odb_object_size(obj.get()), type) < 0)
        return fail(last_git_error());
    if (type != GIT_OBJECT_TREE) return {};
    obj.reset();
    git_tree* raw_tree = nullptr;
    if (git_tree_lookup(&raw_tree, from_repo, &id) < 0) return fail(last_git_error());
    TreePtr tree(raw_tree);
    const std::size_t n = git_tree_entrycount(tree.get());
    for (std::size_t i = 0; i < n; ++i) {
        const git_tree_entry* e = git_tree_entry_byindex(tree.get(), i);
        const git_object_t t = git_tree_entry_type(e);
        // Submodule commits are not ours to keep.
        if (t != GIT_OBJECT_TREE && t != GIT_OBJECT_BLOB) continue;
        if (auto r = copy_object(from_repo, from, to, *git_tree_entry_id(e)); !r) return r;
    }
    return {};
}

}  // namespace

Result<void> Snapshots::compact(const std::vector<ObjectId>& trees, const std::vector<ObjectId>& blobs) {
    Impl& s = *impl_;
    const fs::path& path = s.repo_path;
    const fs::path fresh = sibling(path, ".git.new");
    const fs::path old = sibling(path, ".git.old");

    auto head = head_tree();
    if (!head) return fail(head.error());

    std::error_code ignored;
    fs::remove_all(fresh, ignored);
    // A leftover from a compaction whose last clean-up failed would block the rename below;
    // the live repository is at `path`, so this copy is stale.
    fs::remove_all(old, ignored);
    {
        auto repo = init_bare(fresh);
        if (!repo) return fail(repo.error());
        auto to = odb_of(repo->get());
        if (!to) return fail(to.error());
        auto copy = [&](const ObjectId& id) { return copy_object(s.repo.get(), s.odb.get(), to->get(), to_oid(id)); };
        for (const auto& t : trees)
            if (auto r = copy(t); !r) return r;
        for (const auto& b : blobs)
            if (auto r = copy(b); !r) return r;
        if (*head)
            if (auto r = copy(**head); !r) return r;
    }

    std::error_code ec;
    fs::rename(path, old, ec);
    if (ec) return fail(Error::io(ec, path));
    fs::rename(fresh, path, ec);
    if (ec) {
        // Put the history back where it was, so the store stays usable.
        std::error_code back;
        fs::rename(old, path, back);
        return fail(Error::io(ec, fresh));
    }

    auto reopened = open_bare(path);
    if (!reopened) return fail(reopened.error());
    auto odb = odb_of(reopened->get());
    if (!odb) return fail(odb.error());
    s.set_repo(std::move(*reopened), std::move(*odb));
    // Both may name objects the new repository does not hold.
    s.blob_ids.clear();
    s.index.reset();

    fs::remove_all(old, ec);
    if (ec) return fail(Error::io(ec, old));

    for (const auto& t : trees)
        if (auto r = s.commit(to_oid(t), "compacted"); !r) return fail(r.error());
    if (*head)
        if (auto r = s.commit(to_oid(**head), "compacted"); !r) return fail(r.error());
    return {};
}

}  // namespace vault_core
