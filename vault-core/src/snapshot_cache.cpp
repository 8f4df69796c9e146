/*
 * Keeps the result of a folder walk in a file, so that a later process can pick it up through load
 * and give back new results through save. Both sides follow one layout: header with identity, root
 * id, tree ids, entry count, entry records; load_fd then checks a checksum. Loading is all or
 * nothing, and a rejected file looks the same to the caller as a missing one. The order defined by
 * walks_before is what the stored entries must follow, so save needs them already in that order.
 */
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
using cache_io::Reader;
using cache_io::Writer;

constexpr char kMagic[8] = {'L', 'O', 'D', 'X', 'S', 'T', 'A', 'T'};
// Raise this whenever the order or width of a stored field changes, or load_fd would read older
// files by the wrong layout.
constexpr std::uint32_t kVersion = 2;  // 2: an XXH3 checksum
// Far above any real vault (100k files take about 7 MB) and small enough to hold in memory.
constexpr std::uint64_t kMaxFile = 64ull << 20;
constexpr std::uint32_t kMaxPath = 65536;
// The smallest record: length, one byte of path, four numbers, the id.
constexpr std::uint64_t kMinRecord = 4 + 1 + 32 + 20;

}  // namespace

bool walks_before(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    // Neighbouring paths share most of their folder: skip the common part eight bytes at a time.
    std::size_t i = 0;
    // Only equality of the blocks matters here, so the machine's byte order has no effect. On a
    // mismatch i stays at the block's start, and the byte loop below finds the exact position.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) break;
    }
    for (; i < n; ++i) {
        if (a[i] == b[i]) continue;
        // With '/' as 0, "a/b" comes before "a-b", though '-' (0x2d) is below '/' (0x2f) in plain
        // byte order.
        const unsigned ca = a[i] == '/' ? 0u : static_cast<unsigned char>(a[i]);
        const unsigned cb = b[i] == '/' ? 0u : static_cast<unsigned char>(b[i]);
        return ca < cb;
    }
    // One path is a prefix of the other, or they are equal; equal paths give false, which lets
    // load_fd refuse duplicates.
    return a.size() < b.size();
}

std::optional<Identity> identity_of(const fs::path& repo, const fs::path& workdir) {
    struct stat st {};
    if (::stat(repo.c_str(), &st) != 0) return std::nullopt;
    std::error_code ec;
    fs::path abs = fs::absolute(workdir, ec);
    if (ec) return std::nullopt;
    // Normalising works on the text alone: "/v/x/../a" becomes "/v/a", but symlinks stay
    // unresolved, so two routes to one folder count as different identities.
    return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    abs.lexically_normal().string()};
}

std::optional<Contents> load(const fs::path& file, const Identity& expect) {
    Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (f.fd < 0) return std::nullopt;
    return load_fd(f.fd, expect);
}

std::optional<Contents> load_fd(int fd, const Identity& expect) {
    const auto file_size = cache_io::regular_size(fd, kMaxFile);
    if (!file_size) return std::nullopt;

    Reader r(fd);
    if (!cache_io::read_header(r, kMagic, kVersion, expect, kMaxPath)) return std::nullopt;

    Contents c;
    std::uint32_t trees = 0;
    // Bounding the count by the file size comes before the resize: a 1000-byte file can claim at
    // most 50 trees.
    if (!r.bytes(c.root.bytes.data(), 20) || !r.number(trees) || trees > *file_size / 20) return std::nullopt;
    c.trees.resize(trees);
    for (auto& t : c.trees)
        if (!r.bytes(t.bytes.data(), 20)) return std::nullopt;
    if (!std::is_sorted(c.trees.begin(), c.trees.end())) return std::nullopt;

    std::uint64_t count = 0;
    if (!r.number(count) || count > *file_size / kMinRecord) return std::nullopt;
    // The paths take less than the file; pages never touched cost nothing.
    c.entries.reserve(count, static_cast<std::size_t>(*file_size));
    std::string_view rel;
    for (std::uint64_t i = 0; i < count; ++i) {
        Entry e;
        std::uint32_t len = 0;
        // A NUL byte would tie with '/' in walks_before, so such paths are refused.
        if (!r.number(len) || len == 0 || len > kMaxPath || !r.view(rel, len) ||
            rel.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (!r.number(e.size) || !r.number(e.mtime_ns) || !r.number(e.ctime_ns) || !r.number(e.inode) ||
            !r.bytes(e.id.bytes.data(), 20))
            return std::nullopt;
        // The walk finds entries by a merge, which needs them strictly in its order.
        if (!c.entries.empty() && !walks_before(c.entries.rel(c.entries.size() - 1), rel)) return std::nullopt;
        e.saved = true;
        c.entries.push_back(rel, e);
    }
    // Nothing read above may reach the caller before this passes.
    if (!cache_io::read_checksum(r)) return std::nullopt;
    return c;
}

std::optional<std::size_t> save(const fs::path& file, const Identity& identity, const ObjectId& root,
                                const std::vector<ObjectId>& trees, Entries& entries, std::int64_t ctime_before) {
    cache_io::Replacement out_file(file);
    if (out_file.fd() < 0) return std::nullopt;
    std::size_t written = 0;
    // The count precedes the records in the file, so this test must match the one in the writing
    // loop.
    for (const auto& e : entries)
        if (e.ctime_ns < ctime_before) ++written;

    Writer w(out_file.fd());
    cache_io::write_header(w, kMagic, kVersion, identity);
    w.bytes(root.bytes.data(), 20);
    w.number(static_cast<std::uint32_t>(trees.size()));
    for (const auto& t : trees) w.bytes(t.bytes.data(), 20);
    w.number(static_cast<std::uint64_t>(written));
    for (const auto& e : entries) {
        // With ctime_before at 1000, an entry at 999 is written and one at 1000 is left out.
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
    // A file dropped costs one walk that reads every file.
    if (!out_file.commit(w)) return std::nullopt;
    // Runs only after the commit, so a failed save leaves the flags alone; entries left out lose
    // any earlier mark.
    for (auto& e : entries) e.saved = e.ctime_ns < ctime_before;
    return written;
}

}  // namespace vault_core::snapshot_cache
