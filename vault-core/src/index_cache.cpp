#include "index_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

#include "cache_io.hpp"

namespace vault_core::index_cache {
namespace fs = std::filesystem;

namespace {

using cache_io::Fd;
using cache_io::read_string;
using cache_io::Reader;
using cache_io::Writer;
using index::Entry;

constexpr char kMagic[8] = {'L', 'O', 'D', 'X', 'I', 'N', 'D', 'X'};
constexpr std::uint32_t kVersion = 2;  // 2: an XXH3 checksum
// Front matter and notes of a very large vault fit many times over; more is not a cache of ours.
constexpr std::uint64_t kMaxFile = 512ull << 20;
constexpr std::uint32_t kMaxPath = 65536;
// Four numbers, a path of a byte, seven absent texts, three empty lists, the note count.
constexpr std::uint64_t kMinRecord = 32 + 4 + 1 + 7 + 12 + 8;

class In {
public:
    In(Reader& r, std::uint64_t limit) : r_(r), limit_(limit) {}
    bool text(std::string& s) {
        std::uint32_t n = 0;
        if (!r_.number(n) || n > limit_) return false;
        s.resize(n);
        return r_.bytes(s.data(), n);
    }
    bool maybe(std::optional<std::string>& s) {
        unsigned char present = 0;
        if (!r_.bytes(&present, 1) || present > 1) return false;
        if (!present) {
            s.reset();
            return true;
        }
        s.emplace();
        return text(*s);
    }
    bool count(std::uint32_t& n, std::uint64_t smallest) { return r_.number(n) && n <= limit_ / smallest; }
    bool texts(std::vector<std::string>& v) {
        std::uint32_t n = 0;
        if (!count(n, 4)) return false;
        v.resize(n);
        for (auto& s : v)
            if (!text(s)) return false;
        return true;
    }
    template <class T>
    bool number(T& v) {
        return r_.number(v);
    }

private:
    Reader& r_;
    std::uint64_t limit_;
};

class Out {
public:
    explicit Out(Writer& w) : w_(w) {}
    void text(const std::string& s) {
        w_.number(static_cast<std::uint32_t>(s.size()));
        w_.bytes(s.data(), s.size());
    }
    void maybe(const std::optional<std::string>& s) {
        const unsigned char present = s ? 1 : 0;
        w_.bytes(&present, 1);
        if (s) text(*s);
    }
    void texts(const std::vector<std::string>& v) {
        w_.number(static_cast<std::uint32_t>(v.size()));
        for (const auto& s : v) text(s);
    }
    template <class T>
    void number(T v) {
        w_.number(v);
    }

private:
    Writer& w_;
};

bool read_entry(In& in, Entry& e) {
    if (!in.text(e.path) || e.path.empty() || e.path.size() > kMaxPath) return false;
    if (!in.number(e.stamp.size) || !in.number(e.stamp.mtime_ns) || !in.number(e.stamp.ctime_ns) ||
        !in.number(e.stamp.inode))
        return false;
    // Only settled entries were written.
    e.read_ns = std::numeric_limits<std::int64_t>::max();
    for (auto* s : {&e.type, &e.title, &e.id, &e.name, &e.summary, &e.created, &e.filed_by})
        if (!in.maybe(*s)) return false;
    if (!in.texts(e.topics) || !in.texts(e.sources)) return false;
    std::uint32_t notes = 0;
    if (!in.count(notes, 13)) return false;
    e.notes.resize(notes);
    for (auto& n : e.notes)
        if (!in.text(n.id) || !in.text(n.filed_by) || !in.text(n.text) || !in.maybe(n.edited)) return false;
    std::uint64_t note_count = 0;
    if (!in.number(note_count) || note_count != e.notes.size()) return false;
    e.note_count = static_cast<std::size_t>(note_count);
    return true;
}

void write_entry(Out& out, const Entry& e) {
    out.text(e.path);
    out.number(e.stamp.size);
    out.number(e.stamp.mtime_ns);
    out.number(e.stamp.ctime_ns);
    out.number(e.stamp.inode);
    for (const auto* s : {&e.type, &e.title, &e.id, &e.name, &e.summary, &e.created, &e.filed_by}) out.maybe(*s);
    out.texts(e.topics);
    out.texts(e.sources);
    out.number(static_cast<std::uint32_t>(e.notes.size()));
    for (const auto& n : e.notes) {
        out.text(n.id);
        out.text(n.filed_by);
        out.text(n.text);
        out.maybe(n.edited);
    }
    out.number(static_cast<std::uint64_t>(e.note_count));
}

}  // namespace

std::optional<std::vector<Entry>> load(const fs::path& file, const snapshot_cache::Identity& expect) {
    Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (f.fd < 0) return std::nullopt;
    const auto file_size = cache_io::regular_size(f.fd, kMaxFile);
    if (!file_size) return std::nullopt;

    Reader r(f.fd);
    In in(r, *file_size);
    if (!cache_io::read_header(r, kMagic, kVersion, expect, kMaxPath)) return std::nullopt;

    std::uint64_t count = 0;
    if (!r.number(count) || count > *file_size / kMinRecord) return std::nullopt;
    std::vector<Entry> entries(static_cast<std::size_t>(count));
    std::unordered_set<std::string_view> paths;
    paths.reserve(entries.size());
    for (auto& e : entries) {
        if (!read_entry(in, e)) return std::nullopt;
        if (!paths.insert(e.path).second) return std::nullopt;
    }
    if (!cache_io::read_checksum(r)) return std::nullopt;
    return entries;
}

bool save(const fs::path& file, const snapshot_cache::Identity& identity, const index::Index::Map& entries,
          std::size_t& skipped) {
    cache_io::Replacement out_file(file);
    if (out_file.fd() < 0) return false;
    std::uint64_t written = 0;
    skipped = 0;
    for (const auto& [path, e] : entries)
        if (index::settled(e))
            ++written;
        else
            ++skipped;

    Writer w(out_file.fd());
    Out out(w);
    cache_io::write_header(w, kMagic, kVersion, identity);
    w.number(written);
    for (const auto& [path, e] : entries)
        if (index::settled(e)) write_entry(out, e);
    // A file dropped costs one open that reads every file.
    return out_file.commit(w);
}

}  // namespace vault_core::index_cache
