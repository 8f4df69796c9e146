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
    const auto file_size = cache_io::regular_size(f.fd, kMaxFile);
    if (!file_size) return std::nullopt;
    Reader r(f.fd);
    LogStamp was;
    if (!cache_io::read_header(r, kMagic, kVersion, expect, kMaxText)) return std::nullopt;
    if (!read_stamp(r, was) || !(was == log)) return std::nullopt;
    std::uint64_t count = 0;
    // Two lengths of four bytes at least per pair.
    if (!r.number(count) || count > *file_size / 8) return std::nullopt;
    vault::LastEvents out;
    std::string path, ts;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!read_string(r, path, kMaxText) || !read_string(r, ts, kMaxText)) return std::nullopt;
        if (!out.emplace(path, ts).second) return std::nullopt;
    }
    if (!cache_io::read_checksum(r)) return std::nullopt;
    return out;
}

void save_file(const fs::path& file, const snapshot_cache::Identity& identity, const LogStamp& log,
               const vault::LastEvents& map) {
    cache_io::Replacement out_file(file);
    if (out_file.fd() < 0) return;
    Writer w(out_file.fd());
    cache_io::write_header(w, kMagic, kVersion, identity);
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
    // A file dropped costs one more reading of the log.
    out_file.commit(w);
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
