#include "last_events_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "cache_io.hpp"

namespace vault_core::last_events_cache {
namespace fs = std::filesystem;

namespace {

using cache_io::Fd;
using cache_io::read_string;
using cache_io::Reader;
using cache_io::Writer;

constexpr char kMagic[8] = {'L', 'O', 'D', 'X', 'L', 'A', 'S', 'T'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint64_t kMaxFile = 256ull << 20;
constexpr std::uint32_t kMaxText = 65536;

struct LogStamp {
    std::uint64_t size = 0, inode = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool exists = false;
    bool operator==(const LogStamp&) const = default;
};

LogStamp stamp_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    return LogStamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino),
                    st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec,
                    st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec, true};
}

bool read_stamp(Reader& r, LogStamp& s) {
    unsigned char exists = 0;
    if (!r.bytes(&exists, 1) || exists > 1) return false;
    s.exists = exists == 1;
    return r.number(s.size) && r.number(s.inode) && r.number(s.mtime_ns) && r.number(s.ctime_ns);
}

std::optional<vault::LastEvents> load_file(const fs::path& file, const snapshot_cache::Identity& expect,
                                           const LogStamp& log) {
    Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    if (file_size > kMaxFile) return std::nullopt;
    Reader r(f.fd);
    char magic[sizeof kMagic];
    std::uint32_t version = 0;
    snapshot_cache::Identity id;
    LogStamp was;
    if (!r.bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) return std::nullopt;
    if (!r.number(version) || version != kVersion) return std::nullopt;
    if (!r.number(id.repo_dev) || !r.number(id.repo_inode) || !read_string(r, id.workdir, kMaxText))
        return std::nullopt;
    if (!(id == expect) || !read_stamp(r, was) || !(was == log)) return std::nullopt;
    std::uint64_t count = 0;
    // Two lengths of four bytes at least per pair.
    if (!r.number(count) || count > file_size / 8) return std::nullopt;
    vault::LastEvents out;
    std::string path, ts;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!read_string(r, path, kMaxText) || !read_string(r, ts, kMaxText)) return std::nullopt;
        if (!out.emplace(path, ts).second) return std::nullopt;
    }
    unsigned char want[20], got[20];
    if (!r.digest(want) || !r.bytes(got, sizeof got, false) || std::memcmp(want, got, 20) != 0 || !r.at_end())
        return std::nullopt;
    return out;
}

void save_file(const fs::path& file, const snapshot_cache::Identity& identity, const LogStamp& log,
               const vault::LastEvents& map) {
    fs::path tmp = file;
    tmp += ".tmp" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (f.fd < 0) return;
    Writer w(f.fd);
    w.bytes(kMagic, sizeof kMagic);
    w.number(kVersion);
    w.number(identity.repo_dev);
    w.number(identity.repo_inode);
    w.number(static_cast<std::uint32_t>(identity.workdir.size()));
    w.bytes(identity.workdir.data(), identity.workdir.size());
    const unsigned char exists = log.exists ? 1 : 0;
    w.bytes(&exists, 1);
    w.number(log.size);
    w.number(log.inode);
    w.number(log.mtime_ns);
    w.number(log.ctime_ns);
    w.number(static_cast<std::uint64_t>(map.size()));
    for (const auto& [path, ts] : map) {
        w.number(static_cast<std::uint32_t>(path.size()));
        w.bytes(path.data(), path.size());
        w.number(static_cast<std::uint32_t>(ts.size()));
        w.bytes(ts.data(), ts.size());
    }
    // No fsync: a file cut short fails its checksum, and the log is read again.
    if (!w.finish() || ::rename(tmp.c_str(), file.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

vault::LastEvents load(const events::EventLog& log, const fs::path& cache_file) {
    auto id = snapshot_cache::identity_of(cache_file.parent_path(), log.path().parent_path().parent_path());
    // The metadata from before the reading: a log that changes meanwhile no longer matches it.
    const LogStamp before = stamp_of(log.path());
    if (id)
        if (auto cached = load_file(cache_file, *id, before)) return std::move(*cached);
    auto map = vault::load_last_events(log);
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Lengths and values that could not be written as the format has them are not kept.
    bool fits = map.size() < (1ull << 32);
    for (const auto& [path, ts] : map)
        if (path.size() > kMaxText || ts.size() > kMaxText) fits = false;
    // A log rewritten within the file system's timestamp granularity could keep its metadata.
    if (id && fits && before.ctime_ns < now - 2'000'000'000) save_file(cache_file, *id, before, map);
    return map;
}

}  // namespace vault_core::last_events_cache
