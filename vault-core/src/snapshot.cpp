#include "vault_core/snapshot.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>
#include <git2/sys/odb_backend.h>
// SHA-1 through its own functions rather than EVP: EVP's first use loads OpenSSL's providers
// and configuration, about a millisecond that a snapshot of an unchanged folder would
// otherwise spend on that alone. The same code computes the digest either way.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/fs.hpp"
#include "common/utf8.hpp"
#include "common/walk.hpp"
#include "snapshot_cache.hpp"
#include "vault_core/layout.hpp"

namespace vault_core {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBranch = "refs/heads/main";
constexpr const char* kSignatureName = "vault";
constexpr const char* kSignatureEmail = "vault@localhost";
constexpr std::int64_t kSettleNs = 2'000'000'000;

// libgit2 is loaded when first needed, not linked: it brings fifteen libraries (TLS, SSH,
// Kerberos) whose loading would be most of the time of a snapshot of an unchanged folder. Each
// function used here is a pointer of the same name, found in this namespace before the
// declaration in git2.h, and filled from the library by ensure_libgit2().
#define LODEX_LIBGIT2_FUNCTIONS(X) \
    X(git_libgit2_init)            \
    X(git_error_last)              \
    X(git_repository_init_ext)     \
    X(git_repository_open_bare)    \
    X(git_repository_odb)          \
    X(git_repository_free)         \
    X(git_odb_num_backends)        \
    X(git_odb_get_backend)         \
    X(git_odb_exists)              \
    X(git_odb_exists_ext)          \
    X(git_odb_hash)                \
    X(git_odb_write)               \
    X(git_odb_read)                \
    X(git_odb_free)                \
    X(git_odb_object_type)         \
    X(git_odb_object_size)         \
    X(git_odb_object_data)         \
    X(git_odb_object_free)         \
    X(git_reference_name_to_id)    \
    X(git_commit_lookup)           \
    X(git_commit_tree)             \
    X(git_commit_tree_id)          \
    X(git_commit_message)          \
    X(git_commit_parentcount)      \
    X(git_commit_parent_id)        \
    X(git_commit_create)           \
    X(git_commit_free)             \
    X(git_tree_lookup)             \
    X(git_tree_entrycount)         \
    X(git_tree_entry_byindex)      \
    X(git_tree_entry_bypath)       \
    X(git_tree_entry_type)         \
    X(git_tree_entry_id)           \
    X(git_tree_entry_free)         \
    X(git_tree_free)               \
    X(git_blob_lookup)             \
    X(git_blob_rawcontent)         \
    X(git_blob_rawsize)            \
    X(git_blob_free)               \
    X(git_signature_now)           \
    X(git_signature_free)          \
    X(git_diff_tree_to_tree)       \
    X(git_diff_num_deltas)         \
    X(git_diff_get_delta)          \
    X(git_diff_free)               \
    X(git_blob_create_from_buffer) \
    X(git_reference_create)        \
    X(git_reference_remove)        \
    X(git_reference_iterator_new)  \
    X(git_reference_next)          \
    X(git_reference_name)          \
    X(git_reference_target)        \
    X(git_reference_iterator_free) \
    X(git_reference_free)

#define LODEX_DECLARE(name) decltype(&::name) name = nullptr;
LODEX_LIBGIT2_FUNCTIONS(LODEX_DECLARE)
#undef LODEX_DECLARE

// Loads and starts libgit2 once. Its global state lives as long as the process and is never
// shut down: a thread that outlives the exit path (a call left running when the application
// quits) may still hold libgit2's state for that thread, which a shutdown would strand.
bool ensure_libgit2() {
    static const bool loaded = [] {
        void* lib = ::dlopen("libgit2.so." LIBGIT2_SOVERSION, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        bool found = true;
#define LODEX_LOAD(name)                                             \
    name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
    found = found && name;
        LODEX_LIBGIT2_FUNCTIONS(LODEX_LOAD)
#undef LODEX_LOAD
        return found && git_libgit2_init() > 0;
    }();
    return loaded;
}

const char* const kNoLibgit2 = "libgit2 (libgit2.so." LIBGIT2_SOVERSION ") could not be loaded";

template <class T, auto& Free>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, auto& Free>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

using RepoPtr = Handle<git_repository, git_repository_free>;
using OdbPtr = Handle<git_odb, git_odb_free>;
using TreePtr = Handle<git_tree, git_tree_free>;
using CommitPtr = Handle<git_commit, git_commit_free>;
using BlobPtr = Handle<git_blob, git_blob_free>;
using DiffPtr = Handle<git_diff, git_diff_free>;
using EntryPtr = Handle<git_tree_entry, git_tree_entry_free>;
using SigPtr = Handle<git_signature, git_signature_free>;
using OdbObjPtr = Handle<git_odb_object, git_odb_object_free>;
using RefPtr = Handle<git_reference, git_reference_free>;
using RefIterPtr = Handle<git_reference_iterator, git_reference_iterator_free>;

Error last_git_error() {
    if (!git_error_last) return Error::git(kNoLibgit2);
    const git_error* e = git_error_last();
    return Error::git(e && e->message ? e->message : "unknown libgit2 error");
}

bool oid_equal(const git_oid& a, const git_oid& b) { return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0; }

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

enum class ReadResult { Ok, Vanished, Failed, TooLarge };

// The largest file the snapshots take: each is read whole into memory to be stored, and so is
// it again to be restored. A larger one (a sparse file of any size costs nothing to make) stays
// as the head has it.
constexpr std::size_t kMaxFileBytes = 256u << 20;

// Reads the regular file `rel` below the folder `root_fd` into `buf`, whose capacity is reused
// from file to file (never shrunk or cleared, which would cost a fill per file); the bytes are
// the first `len`. Follows no symbolic link on the way, and reaches any depth.
ReadResult read_into(int root_fd, const std::string& rel, std::string& buf, std::size_t& len, std::error_code& ec) {
    // Not blocking: a pipe put in the file's place is not waited on.
    int fd = common::open_beneath(root_fd, rel, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        // Gone, or replaced by a link or a non-folder parent since the walk saw it.
        if (err == ENOENT || err == ENOTDIR || err == ELOOP) return ReadResult::Vanished;
        ec.assign(err, std::generic_category());
        return ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::Vanished;  // no longer a regular file
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    len = 0;
    for (;;) {
        if (len > kMaxFileBytes) {  // grew while read
            ::close(fd);
            return ReadResult::TooLarge;
        }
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

using snapshot_cache::Entries;
using snapshot_cache::Entry;
using snapshot_cache::walks_before;

bool kept(std::string_view rel) { return layout::is_tracked(rel) && !has_git_component(rel); }

std::string_view last_name(std::string_view rel) {
    auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// `keep`, handing names of our own temporary pattern to `found` when it is set.
template <class Keep>
std::function<bool(std::string_view)> watching(const std::function<void(std::string_view)>& found, Keep keep) {
    if (!found) return keep;
    return [&found, keep](std::string_view rel) {
        if (common::is_own_temp(last_name(rel))) {
            found(rel);
            return false;
        }
        return keep(rel);
    };
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One entry of a tree being built: a file's blob or a folder's tree.
struct TreeItem {
    std::string name;
    bool folder = false;
    git_oid id;
};

// Git's order of tree entries: bytewise, a folder's name compared as if it ended in "/".
bool tree_order(const TreeItem& a, const TreeItem& b) {
    const std::size_t n = std::min(a.name.size(), b.name.size());
    if (int c = std::memcmp(a.name.data(), b.name.data(), n); c != 0) return c < 0;
    const unsigned ca = a.name.size() > n ? static_cast<unsigned char>(a.name[n]) : (a.folder ? '/' : 0u);
    const unsigned cb = b.name.size() > n ? static_cast<unsigned char>(b.name[n]) : (b.folder ? '/' : 0u);
    return ca < cb;
}

}  // namespace

struct Snapshots::Impl {
    fs::path workdir;
    std::function<void(std::string_view)> own_temps;
    fs::path repo_path;
    // Opened on first need: a snapshot of an unchanged folder never starts libgit2, whose start
    // (its TLS library loading the system's certificates) costs more than the walk.
    mutable RepoPtr repo;
    mutable OdbPtr odb;
    // The object database's writing backend (its loose objects), or nothing to write through
    // the database as a whole.
    mutable git_odb_backend* writer = nullptr;
    // What the last walk learnt about settled files; read from the file beside the store before
    // the first walk.
    mutable Entries blob_ids;
    // The trees the last walk wrote, sorted: known to be in the store, so not checked again.
    mutable std::vector<git_oid> trees;
    // The cache file has been looked at (it is read once, before the first walk).
    mutable bool loaded = false;
    // The entries came from the file: another process made them, so a file must also keep its
    // status-change time and inode to count as unchanged.
    mutable bool strict = false;
    // What the file on disk holds: its root tree and the number of its entries.
    mutable std::optional<git_oid> saved_root;
    mutable std::size_t saved_count = 0;

    fs::path cache_file() const { return repo_path / "stat-cache"; }
    void load_cache() const;
    void save_cache(const git_oid& root, std::int64_t walk_start) const;
    // The folders the last walk could not read.
    mutable std::vector<UnreadFolder> unread;

    Result<ObjectId> commit(const git_oid& tree_id, std::string_view message) const;
    // The id the head commit has at `rel` when it is a folder (`folder`) or a file; nothing else.
    Result<std::optional<git_oid>> head_entry(const std::string& rel, bool folder) const;
    Result<void> store_blob(std::string_view bytes, git_oid& out) const;
    Result<void> store_tree(std::vector<TreeItem>& items, const std::vector<git_oid>& known, std::string& buf,
                            git_oid& out) const;
    void set_repo(RepoPtr r, OdbPtr o) const;
    // Opens the repository when it is not open yet.
    Result<void> git() const;
    // The commit the branch names, read from the store's files without libgit2; nothing when it
    // can't be told that way.
    std::optional<ObjectId> branch_commit() const;
    // The commit and its tree from the last commit() of any process, kept beside the store.
    std::optional<std::pair<ObjectId, ObjectId>> last_commit() const;
    fs::path last_commit_file() const { return repo_path / "head-tree"; }
    // Writes last_commit_file() (a shortcut: a failure only costs the next process a lookup).
    void remember_commit(const ObjectId& commit, const ObjectId& tree) const;
};

void Snapshots::Impl::set_repo(RepoPtr r, OdbPtr o) const {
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

Result<void> Snapshots::Impl::git() const {
    if (repo) return {};
    if (!ensure_libgit2()) return fail(Error::git(kNoLibgit2));
    auto r = open_bare(repo_path);
    if (!r) return fail(r.error());
    auto o = odb_of(r->get());
    if (!o) return fail(o.error());
    set_repo(std::move(*r), std::move(*o));
    return {};
}

namespace {

// A small file of the store, whole; nothing when it is missing or larger than `max`.
std::optional<std::string> read_small(const fs::path& path, std::size_t max) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string out(max + 1, '\0');
    std::size_t len = 0;
    for (;;) {
        const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<std::size_t>(n);
        if (len == out.size()) break;
    }
    ::close(fd);
    if (len > max) return std::nullopt;
    out.resize(len);
    return out;
}

// Whether the store surely has no such ref, read from its files without starting libgit2: no
// loose ref file, and a packed-refs file that is absent or doesn't name it.
bool ref_absent(const fs::path& repo, const std::string& ref) {
    struct stat st {};
    if (::lstat((repo / ref).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
    if (::lstat((repo / "packed-refs").c_str(), &st) != 0) return errno == ENOENT;
    auto packed = read_small(repo / "packed-refs", 1 << 20);
    if (!packed) return false;
    const std::string tail = " " + ref;
    std::string_view rest = *packed;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (line.ends_with(tail)) return false;
    }
    return true;
}

}  // namespace

std::optional<ObjectId> Snapshots::Impl::branch_commit() const {
    // A loose ref is the id and a newline; without one, the branch may be in packed-refs.
    if (auto loose = read_small(repo_path / kBranch, 64)) {
        if (loose->size() != 41 || loose->back() != '\n') return std::nullopt;
        return ObjectId::from_hex(std::string_view(*loose).substr(0, 40));
    }
    auto packed = read_small(repo_path / "packed-refs", 1 << 20);
    if (!packed) return std::nullopt;
    std::string_view rest = *packed;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (line.size() == 41 + std::strlen(kBranch) && line[40] == ' ' && line.substr(41) == kBranch)
            return ObjectId::from_hex(line.substr(0, 40));
    }
    return std::nullopt;
}

std::optional<std::pair<ObjectId, ObjectId>> Snapshots::Impl::last_commit() const {
    auto text = read_small(last_commit_file(), 82);
    if (!text || text->size() != 82 || (*text)[40] != ' ' || text->back() != '\n') return std::nullopt;
    auto commit = ObjectId::from_hex(std::string_view(*text).substr(0, 40));
    auto tree = ObjectId::from_hex(std::string_view(*text).substr(41, 40));
    if (!commit || !tree) return std::nullopt;
    return std::pair{*commit, *tree};
}

void Snapshots::Impl::remember_commit(const ObjectId& commit, const ObjectId& tree) const {
    if (const auto last = last_commit(); last && last->first == commit && last->second == tree) return;
    const std::string text = commit.hex() + " " + tree.hex() + "\n";
    fs::path tmp = last_commit_file();
    tmp += ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), last_commit_file().c_str()) != 0) ::unlink(tmp.c_str());
}

Snapshots::Snapshots(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Snapshots::Snapshots(Snapshots&&) noexcept = default;
Snapshots& Snapshots::operator=(Snapshots&&) noexcept = default;
Snapshots::~Snapshots() = default;

const fs::path& Snapshots::workdir() const { return impl_->workdir; }
const fs::path& Snapshots::repo_path() const { return impl_->repo_path; }

Result<Snapshots> Snapshots::open(const fs::path& repo, const fs::path& workdir) {
    auto impl = std::make_unique<Impl>();
    impl->workdir = workdir;
    // A trailing separator would make the sibling names wrong.
    impl->repo_path = repo.has_filename() ? repo : repo.parent_path();

    const fs::path& path = impl->repo_path;
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    // A store that looks whole is opened when first needed.
    if (!ec && fs::is_regular_file(path / "HEAD", ec) && fs::is_directory(path / "objects", ec))
        return Snapshots(std::move(impl));
    if (!ensure_libgit2()) return fail(Error::git(kNoLibgit2));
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

// SHA-1 over two pieces, into a git id.
bool sha1(std::string_view head, std::string_view data, git_oid& out) {
    SHA_CTX c;
    return SHA1_Init(&c) == 1 && SHA1_Update(&c, head.data(), head.size()) == 1 &&
           SHA1_Update(&c, data.data(), data.size()) == 1 && SHA1_Final(out.id, &c) == 1;
}

// The blob id with OpenSSL's SHA-1, several times faster than libgit2's own here; the id is the
// same by definition ("blob <length>\0" followed by the bytes).
bool blob_id(std::string_view bytes, git_oid& out) {
    const std::string header = "blob " + std::to_string(bytes.size());
    return sha1(std::string_view(header.c_str(), header.size() + 1), bytes, out);
}

}  // namespace

// Hashing and checking existence is much cheaper than writing: libgit2 would touch the
// existing loose file of every unchanged blob. A missing blob goes straight to the loose
// backend with the id already known, saving libgit2 a second hash and existence check.
Result<void> Snapshots::Impl::store_blob(std::string_view bytes, git_oid& out) const {
    if (auto r = git(); !r) return r;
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

namespace {

// Without libgit2, which an unchanged folder never starts.
bool oid_less(const git_oid& a, const git_oid& b) { return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) < 0; }

}  // namespace

// Trees are built here rather than through an index: a walk then costs one hash per folder,
// and a new process needs nothing but the stat cache to find an unchanged folder's tree.
Result<void> Snapshots::Impl::store_tree(std::vector<TreeItem>& items, const std::vector<git_oid>& known,
                                         std::string& buf, git_oid& out) const {
    // The walk's order already is git's unless a folder's name is a prefix of a sibling's.
    if (!std::is_sorted(items.begin(), items.end(), tree_order)) std::sort(items.begin(), items.end(), tree_order);
    buf.clear();
    for (const auto& it : items) {
        buf += it.folder ? "40000 " : "100644 ";
        buf += it.name;
        buf += '\0';
        buf.append(reinterpret_cast<const char*>(it.id.id), GIT_OID_RAWSZ);
    }
    const std::string header = "tree " + std::to_string(buf.size());
    if (!sha1(std::string_view(header.c_str(), header.size() + 1), buf, out)) return fail(Error::git("SHA-1 failed"));
    if (std::binary_search(known.begin(), known.end(), out, oid_less)) return {};
    if (auto r = git(); !r) return r;
    if (git_odb_exists_ext(odb.get(), &out, GIT_ODB_LOOKUP_NO_REFRESH)) return {};
    int rc = 0;
    if (writer) {
        rc = writer->write(writer, &out, buf.data(), buf.size(), GIT_OBJECT_TREE);
    } else {
        git_oid written;
        rc = git_odb_write(&written, odb.get(), buf.data(), buf.size(), GIT_OBJECT_TREE);
    }
    if (rc < 0) return fail(last_git_error());
    return {};
}

void Snapshots::Impl::load_cache() const {
    loaded = true;
    auto id = snapshot_cache::identity_of(repo_path, workdir);
    if (!id) return;
    auto c = snapshot_cache::load(cache_file(), *id);
    if (!c) return;
    // The cache is only as good as the store it was made for: its root tree must be there
    // (and with it every tree and blob below, which were written first).
    // The root of the last commit is in the store; another is looked for there.
    git_oid root = to_oid(c->root);
    const auto last = last_commit();
    const bool committed = last && last->second == c->root && branch_commit() == last->first;
    if (!committed && (!git() || !git_odb_exists(odb.get(), &root))) return;
    blob_ids = std::move(c->entries);
    trees.clear();
    trees.reserve(c->trees.size());
    for (const auto& t : c->trees) trees.push_back(to_oid(t));
    strict = true;
    saved_root = root;
    saved_count = blob_ids.size();
}

void Snapshots::Impl::save_cache(const git_oid& root, std::int64_t walk_start) const {
    const std::int64_t ctime_before = walk_start - kSettleNs;
    std::size_t would_save = 0;
    bool changed = !saved_root || !oid_equal(*saved_root, root);
    for (const auto& e : blob_ids) {
        if (e.ctime_ns >= ctime_before) continue;
        ++would_save;
        if (!e.saved) changed = true;
    }
    // A walk that found everything as the file has it leaves the file alone.
    if (!changed && would_save == saved_count) return;
    auto id = snapshot_cache::identity_of(repo_path, workdir);
    std::vector<ObjectId> tree_ids;
    tree_ids.reserve(trees.size());
    for (const auto& t : trees) tree_ids.push_back(from_oid(t));
    auto written =
        id ? snapshot_cache::save(cache_file(), *id, from_oid(root), tree_ids, blob_ids, ctime_before) : std::nullopt;
    if (!written) {
        // The cache is only a shortcut; the snapshot stands without it.
        saved_root.reset();
        return;
    }
    saved_root = root;
    saved_count = *written;
}

// The tree the head commit holds for the folder `rel`; nothing before the first commit or when
// the head has no such folder.
Result<std::optional<git_oid>> Snapshots::Impl::head_entry(const std::string& rel, bool folder) const {
    if (auto r = git(); !r) return fail(r.error());
    git_oid head_id;
    if (git_reference_name_to_id(&head_id, repo.get(), kBranch) != 0) return std::optional<git_oid>();
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo.get(), &head_id) < 0) return fail(last_git_error());
    CommitPtr head(raw);
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, head.get()) < 0) return fail(last_git_error());
    TreePtr tree(raw_tree);
    git_tree_entry* raw_entry = nullptr;
    const int rc = git_tree_entry_bypath(&raw_entry, tree.get(), rel.c_str());
    if (rc == GIT_ENOTFOUND) return std::optional<git_oid>();
    if (rc < 0) return fail(last_git_error());
    EntryPtr entry(raw_entry);
    if ((git_tree_entry_type(entry.get()) == GIT_OBJECT_TREE) != folder) return std::optional<git_oid>();
    return std::optional<git_oid>(*git_tree_entry_id(entry.get()));
}

const std::vector<Snapshots::UnreadFolder>& Snapshots::unread_folders() const { return impl_->unread; }

Result<ObjectId> Snapshots::worktree_tree() const { return worktree_tree({}); }

Result<ObjectId> Snapshots::worktree_tree(const std::function<void(const common::WalkEntry&)>& each_file) const {
    const Impl& s = *impl_;
    // The cache file is read on another thread while the walk starts (reading a large one
    // costs a good part of a whole snapshot); what the walk meets first waits in `pending`.
    std::atomic<bool> loaded{s.loaded};
    std::jthread loader;
    // A small cache is read here: a thread would cost more than it saves.
    constexpr off_t kReadHere = 256 * 1024;
    struct stat cache_st {};
    if (!s.loaded && (::stat(s.cache_file().c_str(), &cache_st) != 0 || cache_st.st_size < kReadHere)) {
        s.load_cache();
        loaded = true;
    }
    if (!loaded)
        loader = std::jthread([&] {
            try {
                s.load_cache();
            } catch (...) {
                // Out of memory reading it: the walk goes on without the cache.
            }
            loaded.store(true, std::memory_order_release);
        });
    // The old cache is taken out first so that a failed walk leaves the store with none.
    // Updated in place while the walk passes it; rebuilt only when files came or went.
    Entries cache;
    std::vector<git_oid> known;
    bool strict = false;
    auto take_cache = [&] {
        if (loader.joinable()) loader.join();
        cache = std::move(s.blob_ids);
        s.blob_ids = Entries();
        known = std::move(s.trees);
        s.trees = {};
        strict = s.strict;
        s.strict = false;
    };
    bool taken = loaded.load(std::memory_order_acquire);
    if (taken) take_cache();
    s.unread.clear();
    std::size_t cursor = 0, dropped = 0;
    Entries added;                      // new entries, in walk order
    std::vector<std::size_t> added_at;  // for each, the cache entry it goes before
    auto drop = [&](Entry& e) {
        e.live = false;
        ++dropped;
    };
    std::vector<git_oid> written;
    const std::int64_t walk_start = now_ns();

    std::optional<Error> failure;
    std::string buf, tree_buf;
    struct RootFd {
        int fd;
        ~RootFd() {
            if (fd >= 0) ::close(fd);
        }
    } root_fd{::open(s.workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct Folder {
        std::string name;
        std::vector<TreeItem> items;
        bool held = true;  // false below a ".git" folder, walked only for `each_file`
    };
    std::vector<Folder> folders(1);
    auto name_of = [](const std::string& rel) {
        const auto slash = rel.rfind('/');
        return slash == std::string::npos ? rel : rel.substr(slash + 1);
    };
    auto visit = [&](const common::WalkEntry& e) -> common::WalkAction {
        if (failure) return common::WalkAction::Stop;
        if (each_file && has_git_component(e.rel)) {
            if (e.type == common::WalkEntry::Type::Dir) folders.push_back(Folder{{}, {}, false});
            if (e.type == common::WalkEntry::Type::File) each_file(e);
            return common::WalkAction::Continue;
        }
        if (e.type == common::WalkEntry::Type::Dir) {
            folders.push_back(Folder{name_of(e.rel), {}});
            return common::WalkAction::Continue;
        }
        if (e.type != common::WalkEntry::Type::File) return common::WalkAction::Continue;
        if (each_file) each_file(e);

        // Most files are the next entry of the cache: equality first, the order only otherwise.
        Entry* hit = nullptr;
        if (cursor < cache.size() && cache.rel(cursor) == e.rel) {
            hit = &cache[cursor++];
        } else {
            while (cursor < cache.size() && walks_before(cache.rel(cursor), e.rel)) drop(cache[cursor++]);
            if (cursor < cache.size() && cache.rel(cursor) == e.rel) hit = &cache[cursor++];
        }
        const bool unchanged = hit && hit->size == e.size && hit->mtime_ns == e.mtime_ns &&
                               (!strict || (hit->ctime_ns == e.ctime_ns && hit->inode == e.inode));
        git_oid id;
        if (unchanged) {
            id = to_oid(hit->id);
        } else {
            std::error_code ec;
            std::size_t len = 0;
            switch (read_into(root_fd.fd, e.rel, buf, len, ec)) {
                case ReadResult::Vanished:
                    if (hit) drop(*hit);
                    return common::WalkAction::Continue;
                case ReadResult::Failed:
                    failure = Error::io(ec, e.path());
                    return common::WalkAction::Stop;
                case ReadResult::TooLarge: {
                    // Not taken is not deleted: the file stays as the head has it (or out, when
                    // the head has none), its cache entry with it.
                    s.unread.push_back(UnreadFolder{e.rel, "larger than 256 MB, the most a snapshot takes"});
                    auto kept = s.head_entry(e.rel, false);
                    if (!kept) {
                        failure = kept.error();
                        return common::WalkAction::Stop;
                    }
                    if (*kept) folders.back().items.push_back(TreeItem{name_of(e.rel), false, **kept});
                    return common::WalkAction::Continue;
                }
                case ReadResult::Ok:
                    break;
            }
            if (auto r = s.store_blob(std::string_view(buf.data(), len), id); !r) {
                failure = r.error();
                return common::WalkAction::Stop;
            }
        }
        // Files changed in the last two seconds are hashed again next time: a write within the
        // file system's timestamp granularity could otherwise keep the same size and mtime.
        // An unchanged entry keeps its recorded metadata, so that a later check still sees a change.
        const Entry fresh{0, 0, e.mtime_ns, e.ctime_ns, e.size, e.inode, from_oid(id), false, true};
        if (walk_start - e.mtime_ns <= kSettleNs) {
            if (hit) drop(*hit);
        } else if (hit && !unchanged) {
            *hit =
                Entry{hit->path_off, hit->path_len, e.mtime_ns, e.ctime_ns, e.size, e.inode, from_oid(id), false, true};
        } else if (!hit) {
            added.push_back(e.rel, fresh);
            added_at.push_back(cursor);
        }
        folders.back().items.push_back(TreeItem{name_of(e.rel), false, id});
        return common::WalkAction::Continue;
    };
    auto leave = [&](const common::WalkEntry& e) {
        Folder f = std::move(folders.back());
        folders.pop_back();
        if (failure || !f.held) return;
        if (e.error != 0) {
            // Not read is not empty: the folder stays as the head has it, its cache entries with
            // it, until it can be read again.
            s.unread.push_back(UnreadFolder{e.rel, std::strerror(e.error)});
            const std::string prefix = e.rel + "/";
            while (cursor < cache.size() && cache.rel(cursor).starts_with(prefix)) ++cursor;
            auto kept_tree = s.head_entry(e.rel, true);
            if (!kept_tree) {
                failure = kept_tree.error();
                return;
            }
            if (*kept_tree) folders.back().items.push_back(TreeItem{std::move(f.name), true, **kept_tree});
            return;
        }
        if (f.items.empty()) return;  // git keeps no empty folders
        git_oid id;
        if (auto r = s.store_tree(f.items, known, tree_buf, id); !r) {
            failure = r.error();
            return;
        }
        written.push_back(id);
        folders.back().items.push_back(TreeItem{std::move(f.name), true, id});
    };
    // Until the cache is there, the walk's entries are kept in order (the visitor never prunes,
    // so walking on loses nothing), then handed over.
    std::vector<std::pair<bool, common::WalkEntry>> pending;  // true: a leave
    auto catch_up = [&] {
        take_cache();
        taken = true;
        for (const auto& [is_leave, entry] : pending) {
            if (is_leave)
                leave(entry);
            else
                (void)visit(entry);
        }
        pending = {};
    };
    auto ready = [&] {
        if (!taken && loaded.load(std::memory_order_acquire)) catch_up();
        return taken;
    };
    auto visit_when_ready = [&](const common::WalkEntry& e) {
        if (ready()) return visit(e);
        pending.emplace_back(false, e);
        return common::WalkAction::Continue;
    };
    auto leave_when_ready = [&](const common::WalkEntry& e) {
        if (ready())
            leave(e);
        else
            pending.emplace_back(true, e);
    };
    const auto tracked = [](std::string_view rel) { return layout::is_tracked(rel); };
    auto walked =
        each_file
            ? common::walk_parallel(s.workdir, 0, watching(s.own_temps, tracked), visit_when_ready, leave_when_ready)
            : common::walk_parallel(s.workdir, 0, watching(s.own_temps, kept), visit_when_ready, leave_when_ready);
    if (!taken) catch_up();
    if (!walked) failure = Error::io(walked.error());
    git_oid root;
    if (!failure) {
        if (auto r = s.store_tree(folders.front().items, known, tree_buf, root); !r) failure = r.error();
    }
    if (failure) {
        s.saved_root.reset();
        return fail(*failure);
    }
    written.push_back(root);
    std::sort(written.begin(), written.end(), oid_less);
    written.erase(
        std::unique(written.begin(), written.end(), [](const git_oid& a, const git_oid& b) { return oid_equal(a, b); }),
        written.end());
    while (cursor < cache.size()) drop(cache[cursor++]);
    if (dropped == 0 && added.empty()) {
        s.blob_ids = std::move(cache);
    } else if (dropped == cache.size()) {
        s.blob_ids = std::move(added);
    } else {
        Entries merged;
        merged.reserve(cache.size() - dropped + added.size(), cache.path_bytes() + added.path_bytes());
        std::size_t j = 0;
        for (std::size_t i = 0; i <= cache.size(); ++i) {
            for (; j < added.size() && added_at[j] <= i; ++j) merged.push_back(added.rel(j), added[j]);
            if (i < cache.size() && cache[i].live) merged.push_back(cache.rel(i), cache[i]);
        }
        s.blob_ids = std::move(merged);
    }
    s.trees = std::move(written);
    s.save_cache(root, walk_start);
    return from_oid(root);
}

void Snapshots::on_own_temps(std::function<void(std::string_view rel)> found) { impl_->own_temps = std::move(found); }

Result<std::vector<std::string>> Snapshots::worktree_files() const {
    std::vector<std::string> out;
    auto visit = [&](const common::WalkEntry& e) {
        if (e.type == common::WalkEntry::Type::File) {
            std::string text = common::utf8::lossy(e.rel);
            std::replace(text.begin(), text.end(), '\\', '/');
            out.push_back(std::move(text));
        }
        return common::WalkAction::Continue;
    };
    auto walked = common::walk_parallel(impl_->workdir, 0, watching(impl_->own_temps, kept), visit,
                                        [](const common::WalkEntry&) {});
    if (!walked) return fail(Error::io(walked.error()));
    // A tree's entries in depth-first order are its full paths in byte order.
    std::sort(out.begin(), out.end());
    return out;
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
    // The branch already names a commit of this tree: answered from the store's files.
    if (const auto last = last_commit(); last && last->second == from_oid(tree_id) && branch_commit() == last->first)
        return last->first;
    if (auto r = git(); !r) return fail(r.error());
    git_oid head_id;
    CommitPtr head;
    if (git_reference_name_to_id(&head_id, repo.get(), kBranch) == 0) {
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo.get(), &head_id) < 0) return fail(last_git_error());
        head.reset(raw);
        if (oid_equal(*git_commit_tree_id(head.get()), tree_id)) {
            remember_commit(from_oid(head_id), from_oid(tree_id));
            return from_oid(head_id);
        }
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
    remember_commit(from_oid(out), from_oid(tree_id));
    return from_oid(out);
}

Result<ObjectId> Snapshots::commit(const ObjectId& tree, std::string_view message) const {
    return impl_->commit(to_oid(tree), message);
}

Result<std::optional<ObjectId>> Snapshots::head_tree() const {
    // Before libgit2 is started: the branch as the store's files name it, when it still names the
    // commit whose tree the last commit() kept beside the store (as commit() itself trusts).
    if (!impl_->repo)
        if (auto branch = impl_->branch_commit())
            if (auto last = impl_->last_commit(); last && last->first == *branch)
                return std::optional<ObjectId>(last->second);
    if (auto r = impl_->git(); !r) return fail(r.error());
    git_oid head_id;
    if (git_reference_name_to_id(&head_id, impl_->repo.get(), kBranch) != 0) return std::optional<ObjectId>();
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, impl_->repo.get(), &head_id) < 0) return fail(last_git_error());
    CommitPtr head(raw);
    return std::optional<ObjectId>(from_oid(*git_commit_tree_id(head.get())));
}

Result<std::optional<ObjectId>> Snapshots::head() const {
    if (auto r = impl_->git(); !r) return fail(r.error());
    git_oid head_id;
    if (git_reference_name_to_id(&head_id, impl_->repo.get(), kBranch) != 0) return std::optional<ObjectId>();
    return std::optional<ObjectId>(from_oid(head_id));
}

Result<std::optional<std::vector<Snapshots::Commit>>> Snapshots::commits_since(const std::optional<ObjectId>& base,
                                                                               std::size_t limit) const {
    if (auto r = impl_->git(); !r) return fail(r.error());
    using Out = std::optional<std::vector<Commit>>;
    std::vector<Commit> out;
    git_oid at;
    bool more = git_reference_name_to_id(&at, impl_->repo.get(), kBranch) == 0;
    // Each commit has at most one parent: the history is a line.
    while (more) {
        if (base && from_oid(at) == *base) return Out(std::move(out));
        if (out.size() >= limit) return Out();
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, impl_->repo.get(), &at) < 0) return fail(last_git_error());
        CommitPtr c(raw);
        const char* message = git_commit_message(c.get());
        out.push_back(Commit{from_oid(at), from_oid(*git_commit_tree_id(c.get())), message ? message : ""});
        more = git_commit_parentcount(c.get()) > 0;
        if (more) at = *git_commit_parent_id(c.get(), 0);
    }
    return base ? Out() : Out(std::move(out));
}

Result<std::vector<Change>> Snapshots::diff(const std::optional<ObjectId>& older, const ObjectId& newer) const {
    if (auto r = impl_->git(); !r) return fail(r.error());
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
    if (auto r = impl_->git(); !r) return fail(r.error());
    git_oid oid = to_oid(id);
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, impl_->repo.get(), &oid) < 0) return fail(last_git_error());
    BlobPtr b(raw);
    return std::string(static_cast<const char*>(git_blob_rawcontent(b.get())),
                       static_cast<std::size_t>(git_blob_rawsize(b.get())));
}

Result<std::optional<std::string>> Snapshots::blob_at(const ObjectId& tree, std::string_view rel) const {
    if (auto r = impl_->git(); !r) return fail(r.error());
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
    git_oid oid;
    if (!blob_id(bytes, oid)) return fail(Error::git("SHA-1 failed"));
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

constexpr std::string_view kRecordRefs = "refs/lodex/";

// Every ref below refs/lodex/ with the object it points at.
Result<std::vector<std::pair<std::string, git_oid>>> record_refs(git_repository* repo) {
    std::vector<std::pair<std::string, git_oid>> out;
    git_reference_iterator* raw_it = nullptr;
    if (git_reference_iterator_new(&raw_it, repo) < 0) return fail(last_git_error());
    RefIterPtr it(raw_it);
    git_reference* raw = nullptr;
    int rc = 0;
    while ((rc = git_reference_next(&raw, it.get())) == 0) {
        RefPtr ref(raw);
        const std::string_view name = git_reference_name(ref.get());
        const git_oid* id = git_reference_target(ref.get());
        if (name.starts_with(kRecordRefs) && id) out.emplace_back(std::string(name), *id);
    }
    if (rc != GIT_ITEROVER) return fail(last_git_error());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// The ref of a record, or nothing for a name that isn't a few plain components.
std::optional<std::string> record_ref(std::string_view name) {
    if (name.empty() || name.size() > 200) return std::nullopt;
    std::size_t component = 0;
    for (char c : name) {
        if (c == '/') {
            if (component == 0) return std::nullopt;
            component = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return std::nullopt;
        ++component;
    }
    if (component == 0) return std::nullopt;
    return std::string(kRecordRefs) + std::string(name);
}

}  // namespace

Result<void> Snapshots::put_record(std::string_view name, std::string_view bytes) const {
    auto ref = record_ref(name);
    if (!ref) return fail(Error::git("invalid record name: " + std::string(name)));
    if (auto r = impl_->git(); !r) return fail(r.error());
    git_oid id;
    if (git_blob_create_from_buffer(&id, impl_->repo.get(), bytes.data(), bytes.size()) < 0)
        return fail(last_git_error());
    git_reference* raw = nullptr;
    if (git_reference_create(&raw, impl_->repo.get(), ref->c_str(), &id, 1, nullptr) < 0) return fail(last_git_error());
    RefPtr(raw).reset();
    return {};
}

Result<std::optional<std::string>> Snapshots::record(std::string_view name) const {
    auto ref = record_ref(name);
    if (!ref) return std::optional<std::string>();
    // Asked at every open: a store without the record answers without starting libgit2.
    if (ref_absent(impl_->repo_path, *ref)) return std::optional<std::string>();
    if (auto r = impl_->git(); !r) return fail(r.error());
    git_oid id;
    int rc = git_reference_name_to_id(&id, impl_->repo.get(), ref->c_str());
    if (rc == GIT_ENOTFOUND) return std::optional<std::string>();
    if (rc < 0) return fail(last_git_error());
    auto bytes = blob(from_oid(id));
    if (!bytes) return fail(bytes.error());
    return std::optional<std::string>(std::move(*bytes));
}

Result<void> Snapshots::drop_record(std::string_view name) const {
    auto ref = record_ref(name);
    if (!ref || ref_absent(impl_->repo_path, *ref)) return {};
    if (auto r = impl_->git(); !r) return fail(r.error());
    int rc = git_reference_remove(impl_->repo.get(), ref->c_str());
    if (rc < 0 && rc != GIT_ENOTFOUND) return fail(last_git_error());
    return {};
}

Result<std::vector<std::string>> Snapshots::record_names(std::string_view folder) const {
    if (auto r = impl_->git(); !r) return fail(r.error());
    auto refs = record_refs(impl_->repo.get());
    if (!refs) return fail(refs.error());
    const std::string prefix = std::string(kRecordRefs) + std::string(folder) + "/";
    std::vector<std::string> out;
    for (const auto& [name, id] : *refs)
        if (name.starts_with(prefix)) out.push_back(name.substr(kRecordRefs.size()));
    return out;
}

Result<void> Snapshots::compact(const std::vector<ObjectId>& trees, const std::vector<ObjectId>& blobs) {
    if (auto r = impl_->git(); !r) return fail(r.error());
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
        // The application's records go along with what they point at.
        auto records = record_refs(s.repo.get());
        if (!records) return fail(records.error());
        for (const auto& [name, id] : *records) {
            if (auto r = copy_object(s.repo.get(), s.odb.get(), to->get(), id); !r) return r;
            git_reference* raw = nullptr;
            if (git_reference_create(&raw, repo->get(), name.c_str(), &id, 1, nullptr) < 0)
                return fail(last_git_error());
            RefPtr(raw).reset();
        }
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
    // Both may name objects the new repository does not hold; the cache file went with the old
    // repository folder.
    s.blob_ids = Entries();
    s.trees.clear();
    s.loaded = true;
    s.strict = false;
    s.saved_root.reset();

    fs::remove_all(old, ec);
    if (ec) return fail(Error::io(ec, old));

    for (const auto& t : trees)
        if (auto r = s.commit(to_oid(t), "compacted"); !r) return fail(r.error());
    if (*head)
        if (auto r = s.commit(to_oid(**head), "compacted"); !r) return fail(r.error());
    return {};
}

}  // namespace vault_core
