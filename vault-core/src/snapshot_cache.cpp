#include "snapshot_cache.hpp"

#include "cache_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vault_core::snapshot_cache {
namespace fs = std::filesystem;

namespace {

using cache_io::Fd;
using cache_io::read_string;
using cache_io::Reader;
using cache_io::Writer;

constexpr char kMagic[8] = {'L', 'O', 'D', 'X', 'S', 'T', 'A', 'T'};
constexpr std::uint32_t kVersion = 1;
// Far above any real vault (100k files take about 7 MB) and small enough to hold in memory.
constexpr std::uint64_t kMaxFile = 64ull << 20;
constexpr std::uint32_t kMaxPath = 65536;
// The smallest record: length, one byte of path, four numbers, the id.
constexpr std::uint64_t kMinRecord = 4 + 1 + 32 + 20;

}  // namespace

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

std::optional<Identity> identity_of(const fs::path& repo, const fs::path& workdir) {
    struct stat st {};
    if (::stat(repo.c_str(), &st) != 0) return std::nullopt;
    std::error_code ec;
    fs::path abs = fs::absolute(workdir, ec);
    if (ec) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    abs.lexically_normal().string()};
}

std::optional<Contents> load(const fs::path& file, const Identity& expect) {
    Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (f.fd < 0) return std::nullopt;
    return load_fd(f.fd, expect);
}

std::optional<Contents> load_fd(int fd, const Identity& expect) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    if (file_size > kMaxFile) return std::nullopt;

    Reader r(fd);
    char magic[sizeof kMagic];
    std::uint32_t version = 0;
    Identity id;
    if (!r.bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) return std::nullopt;
    if (!r.number(version) || version != kVersion) return std::nullopt;
    if (!r.number(id.repo_dev) || !r.number(id.repo_inode) || !read_string(r, id.workdir, kMaxPath))
        return std::nullopt;
    if (!(id == expect)) return std::nullopt;

    Contents c;
    std::uint32_t trees = 0;
    if (!r.bytes(c.root.bytes.data(), 20) || !r.number(trees) || trees > file_size / 20) return std::nullopt;
    c.trees.resize(trees);
    for (auto& t : c.trees)
        if (!r.bytes(t.bytes.data(), 20)) return std::nullopt;
    if (!std::is_sorted(c.trees.begin(), c.trees.end())) return std::nullopt;

    std::uint64_t count = 0;
    if (!r.number(count) || count > file_size / kMinRecord) return std::nullopt;
    c.entries.reserve(count, 0);
    std::string rel;
    for (std::uint64_t i = 0; i < count; ++i) {
        Entry e;
        if (!read_string(r, rel, kMaxPath) || rel.empty() || rel.find('\0') != std::string::npos) return std::nullopt;
        if (!r.number(e.size) || !r.number(e.mtime_ns) || !r.number(e.ctime_ns) || !r.number(e.inode) ||
            !r.bytes(e.id.bytes.data(), 20))
            return std::nullopt;
        // The walk finds entries by a merge, which needs them strictly in its order.
        if (!c.entries.empty() && !walks_before(c.entries.rel(c.entries.size() - 1), rel)) return std::nullopt;
        e.saved = true;
        c.entries.push_back(rel, e);
    }
    unsigned char want[20], got[20];
    if (!r.digest(want) || !r.bytes(got, sizeof got, false) || std::memcmp(want, got, 20) != 0 || !r.at_end())
        return std::nullopt;
    return c;
}

std::optional<std::size_t> save(const fs::path& file, const Identity& identity, const ObjectId& root,
                                const std::vector<ObjectId>& trees, Entries& entries, std::int64_t ctime_before) {
    fs::path tmp = file;
    tmp += ".tmp" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (f.fd < 0) return std::nullopt;
    std::size_t written = 0;
    for (const auto& e : entries)
        if (e.ctime_ns < ctime_before) ++written;

    Writer w(f.fd);
    w.bytes(kMagic, sizeof kMagic);
    w.number(kVersion);
    w.number(identity.repo_dev);
    w.number(identity.repo_inode);
    w.number(static_cast<std::uint32_t>(identity.workdir.size()));
    w.bytes(identity.workdir.data(), identity.workdir.size());
    w.bytes(root.bytes.data(), 20);
    w.number(static_cast<std::uint32_t>(trees.size()));
    for (const auto& t : trees) w.bytes(t.bytes.data(), 20);
    w.number(static_cast<std::uint64_t>(written));
    for (const auto& e : entries) {
        if (e.ctime_ns >= ctime_before) continue;
        const std::string_view rel = entries.rel(e);
        w.number(static_cast<std::uint32_t>(rel.size()));
        w.bytes(rel.data(), rel.size());
        w.number(e.size);
        w.number(e.mtime_ns);
        w.number(e.ctime_ns);
        w.number(e.inode);
        w.bytes(e.id.bytes.data(), 20);
    }
    // No fsync: a file cut short by a crash fails its checksum and is dropped, which costs
    // one walk that reads every file.
    if (!w.finish() || ::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return std::nullopt;
    }
    for (auto& e : entries) e.saved = e.ctime_ns < ctime_before;
    return written;
}

}  // namespace vault_core::snapshot_cache
