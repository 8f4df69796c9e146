#include "log_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

#include "common/nofollow.hpp"
#include "common/text.hpp"

namespace vault_mcp::log {

namespace {

struct Entry {
    std::uint64_t offset;
    std::uint32_t length;
};

struct Index {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtime_sec = -1;
    std::int64_t mtime_nsec = -1;
    // The change time too: the modification time can be set back after a rewrite, this can't.
    std::int64_t ctime_sec = -1;
    std::int64_t ctime_nsec = -1;
    std::uint64_t size = 0;     // the file's size when it was last read
    std::uint64_t scanned = 0;  // the end of the last complete line read
    bool settled = false;       // the change time was already two seconds old then
    // The first bytes and the bytes before `scanned` as they were read: a file replaced by one
    // that took its inode number, or rewritten, and then grown, differs there.
    std::string head;
    std::string edge;
    std::unordered_map<std::string, std::vector<Entry>> by_id;
    std::optional<std::uint64_t> max_number;
};

std::mutex& index_mutex() {
    static std::mutex mu;
    return mu;
}
std::map<std::string, Index>& indexes() {
    static std::map<std::string, Index> m;
    return m;
}

namespace nf = common::nofollow;

// The log (`<root>/.vault/<name>`) below the vault's root, and its folder, as `rel` there.
struct Place {
    std::filesystem::path root;
    std::string rel;
};
Place place_of(const std::filesystem::path& file) {
    return {file.parent_path().parent_path(), file.parent_path().filename().string() + "/" + file.filename().string()};
}

// The log as a regular file, opened below the vault's root without following a link or
// waiting on a pipe; the system's error otherwise (ENOENT when there is none).
std::expected<nf::Fd, std::error_code> open_log_fd(const std::filesystem::path& file) {
    const auto at = place_of(file);
    auto root = nf::open_root(at.root);
    if (!root) return std::unexpected(root.error());
    return nf::open_regular(root->get(), at.rel);
}

// Anything but a regular file reads as no log.
bool open_log(const std::filesystem::path& file, nf::Fd& fd, struct stat& st) {
    auto opened = open_log_fd(file);
    if (!opened) return false;
    fd = std::move(*opened);
    return ::fstat(fd.get(), &st) == 0;
}

bool read_at(int fd, std::uint64_t offset, std::size_t n, std::string& out) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// One complete line of the file: where it starts, its length without the "\n", whether it ends
// with "\r", and its text without either, unless it is longer than the cap and was not held.
struct Line {
    std::uint64_t offset;
    std::uint64_t length;
    bool cr;
    const std::string_view* text;
};

// Calls on_line(Line) for each complete line of [from, end); lines longer than the cap are passed
// over without being held. Returns the end of the last complete line.
template <class F>
std::uint64_t scan_lines(int fd, std::uint64_t from, std::uint64_t end, F&& on_line) {
    std::string chunk(1 << 20, '\0');
    std::string line;
    bool skipping = false;
    char last = 0;
    std::uint64_t line_start = from;
    std::uint64_t pos = from;
    while (pos < end) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - pos));
        const ssize_t n = ::pread(fd, chunk.data(), want, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view data(chunk.data(), static_cast<std::size_t>(n));
        std::size_t at = 0;
        while (at < data.size()) {
            const auto nl = data.find('\n', at);
            const std::string_view piece = data.substr(at, nl == std::string_view::npos ? nl : nl - at);
            if (!piece.empty()) last = piece.back();
            if (!skipping) {
                if (line.size() + piece.size() > kMaxRecordBytes + 1) {
                    skipping = true;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(piece);
                }
            }
            if (nl == std::string_view::npos) break;
            const std::uint64_t length = pos + nl - line_start;
            const bool cr = length > 0 && last == '\r';
            std::string_view text(line);
            if (cr && !skipping) text.remove_suffix(1);
            on_line(Line{line_start, length, cr, skipping ? nullptr : &text});
            line.clear();
            skipping = false;
            last = 0;
            line_start = pos + nl + 1;
            at = nl + 1;
        }
        pos += static_cast<std::uint64_t>(n);
    }
    return line_start;
}

void reset(Index& ix, const struct stat& st) {
    ix = Index{};
    ix.dev = st.st_dev;
    ix.ino = st.st_ino;
}

void note(Index& ix, const Line& line) {
    if (!line.text) return;
    auto rec = parse_record_line(*line.text);
    if (!rec) return;
    if (auto n = id_number(rec->id)) ix.max_number = std::max(ix.max_number.value_or(0), *n);
    ix.by_id[rec->id].push_back({line.offset, static_cast<std::uint32_t>(line.text->size())});
}

constexpr std::uint64_t kEdgeBytes = 256;

// Whether the change time is two seconds old or more: a write within the file system's
// timestamp granularity of the last reading could otherwise keep the same size and times.
bool settled(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - st.st_ctim.tv_sec >= 2;
}

void refresh(Index& ix, int fd, const struct stat& st) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const bool same_time = ix.mtime_sec == st.st_mtim.tv_sec && ix.mtime_nsec == st.st_mtim.tv_nsec &&
                           ix.ctime_sec == st.st_ctim.tv_sec && ix.ctime_nsec == st.st_ctim.tv_nsec;
    if (ix.dev != st.st_dev || ix.ino != st.st_ino || size < ix.size || (size == ix.size && !same_time))
        reset(ix, st);
    else if (size == ix.size && ix.settled)
        return;
    else if (size == ix.size)
        reset(ix, st);
    // Appended to: what was read must still read the same where it began and where it ended.
    std::string now;
    if (ix.scanned > 0 && (!read_at(fd, 0, ix.head.size(), now) || now != ix.head ||
                           !read_at(fd, ix.scanned - ix.edge.size(), ix.edge.size(), now) || now != ix.edge))
        reset(ix, st);
    // Only the first kMaxIndexedBytes are indexed: past them the log is refused a new record.
    ix.scanned =
        scan_lines(fd, ix.scanned, std::min(size, kMaxIndexedBytes), [&](const Line& line) { note(ix, line); });
    const std::uint64_t kept = std::min<std::uint64_t>(ix.scanned, kEdgeBytes);
    if (!read_at(fd, 0, kept, ix.head) || !read_at(fd, ix.scanned - kept, kept, ix.edge)) {
        reset(ix, st);
        return;
    }
    ix.size = size;
    ix.mtime_sec = st.st_mtim.tv_sec;
    ix.mtime_nsec = st.st_mtim.tv_nsec;
    ix.ctime_sec = st.st_ctim.tv_sec;
    ix.ctime_nsec = st.st_ctim.tv_nsec;
    ix.settled = settled(st);
}

// A log that is gone leaves no index behind: a file made later may be given the same inode.
void forget(const std::filesystem::path& file) {
    std::lock_guard lock(index_mutex());
    indexes().erase(file.string());
}

// The record on the last line when that line has no "\n" yet: it is read each time rather
// than indexed, as it may still grow.
std::optional<QueryRecord> unfinished_line(const Index& ix, int fd) {
    if (ix.scanned >= ix.size || ix.size - ix.scanned > kMaxRecordBytes || ix.size > kMaxIndexedBytes)
        return std::nullopt;
    std::string text;
    if (!read_at(fd, ix.scanned, static_cast<std::size_t>(ix.size - ix.scanned), text)) return std::nullopt;
    return parse_record_line(text);
}

}  // namespace

std::optional<std::uint64_t> id_number(std::string_view id) {
    if (id.size() < 2 || id[0] != 'Q') return std::nullopt;
    std::uint64_t n = 0;
    for (char c : id.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::optional<std::uint64_t> max_id_number(const std::filesystem::path& file) {
    nf::Fd fd;
    struct stat st {};
    if (!open_log(file, fd, st)) return forget(file), std::nullopt;
    std::lock_guard lock(index_mutex());
    Index& ix = indexes()[file.string()];
    refresh(ix, fd.get(), st);
    auto best = ix.max_number;
    if (auto tail = unfinished_line(ix, fd.get()))
        if (auto n = id_number(tail->id)) best = std::max(best.value_or(0), *n);
    return best;
}

std::vector<QueryRecord> records_with_ids(const std::filesystem::path& file, const std::set<std::string>& ids,
                                          bool first_only) {
    nf::Fd fd;
    struct stat st {};
    if (ids.empty()) return {};
    if (!open_log(file, fd, st)) return forget(file), std::vector<QueryRecord>{};
    std::lock_guard lock(index_mutex());
    Index& ix = indexes()[file.string()];
    // A line that no longer holds the record the index says it does means the file was changed
    // in place: it is read again from the start, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt) reset(ix, st);
        refresh(ix, fd.get(), st);
        std::vector<Entry> entries;
        for (const auto& id : ids) {
            auto it = ix.by_id.find(id);
            if (it == ix.by_id.end()) continue;
            for (const Entry& e : it->second) {
                if (first_only && !entries.empty() && entries.front().offset <= e.offset) break;
                if (first_only) entries.clear();
                entries.push_back(e);
            }
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
        std::vector<QueryRecord> out;
        bool moved = false;
        std::string text;
        for (const auto& e : entries) {
            auto rec = read_at(fd.get(), e.offset, e.length, text) ? parse_record_line(text) : std::nullopt;
            if (!rec || !ids.contains(rec->id)) {
                moved = true;
                break;
            }
            out.push_back(std::move(*rec));
        }
        if (moved) continue;
        if (out.empty() || !first_only)
            if (auto tail = unfinished_line(ix, fd.get()); tail && ids.contains(tail->id))
                out.push_back(std::move(*tail));
        return out;
    }
    return {};
}

namespace {

std::error_code last_error() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

// Copies [offset, offset + length) of the file to `out`, a piece at a time.
bool copy_range(int fd, std::uint64_t offset, std::uint64_t length, std::FILE* out) {
    std::string chunk;
    while (length > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20));
        if (!read_at(fd, offset, n, chunk) || std::fwrite(chunk.data(), 1, n, out) != n) return false;
        offset += n;
        length -= n;
    }
    return true;
}

}  // namespace

std::expected<std::size_t, std::error_code> prune_file(const std::filesystem::path& file, std::string_view cutoff,
                                                       const std::set<std::string>& keep) {
    const auto at = place_of(file);
    auto root = nf::open_root(at.root);
    if (!root) return std::unexpected(root.error());
    auto opened = nf::open_regular(root->get(), at.rel);
    if (!opened) {
        if (opened.error() == std::errc::no_such_file_or_directory) return 0;
        return std::unexpected(opened.error());
    }
    const nf::Fd fd = std::move(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // First the lines that are not blank, and which of them go; then, when any go, the others
    // are copied to the new file. Only one line is held at a time.
    struct Kept {
        std::uint64_t offset;
        std::uint64_t length;  // what is written, a "\r" before the line end left out
        bool removed;
    };
    std::vector<Kept> lines;
    auto consider = [&](std::uint64_t offset, std::uint64_t length, const std::string_view* text) {
        if (text && common::text::trim(*text).empty()) return;
        bool removed = false;
        if (text) {
            auto rec = parse_record_line(*text);
            removed = rec && rec->ts < cutoff && !keep.contains(rec->id);
        }
        lines.push_back({offset, length, removed});
    };
    const std::uint64_t end = scan_lines(fd.get(), 0, size, [&](const Line& line) {
        consider(line.offset, line.length - (line.cr ? 1 : 0), line.text);
    });
    // A last line without a line end is a line too, kept as it is.
    if (end < size) {
        std::string tail;
        const bool held = size - end <= kMaxRecordBytes && read_at(fd.get(), end, size - end, tail);
        const std::string_view text(tail);
        consider(end, size - end, held ? &text : nullptr);
    }
    if (!lines.empty()) lines.back().removed = false;
    std::size_t removed = 0;
    for (const auto& l : lines) removed += l.removed ? 1 : 0;
    if (removed == 0) return 0;

    // The new log is made inside the log's folder, opened without following a link, as a file
    // that did not exist, and renamed over the log there: a link the agent put at either name
    // is never written through.
    auto folder = nf::open_parent(root->get(), at.rel, false);
    if (!folder) return std::unexpected(folder.error());
    const int dir = folder->dir.get();
    std::string tmp;
    nf::Fd out;
    for (int attempt = 0; attempt < 16 && !out; ++attempt) {
        tmp = "." + folder->name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
        out = nf::Fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out && errno != EEXIST) return std::unexpected(last_error());
    }
    if (!out) return std::unexpected(last_error());
    std::FILE* f = ::fdopen(out.get(), "wb");
    if (!f) {
        const auto err = last_error();
        ::unlinkat(dir, tmp.c_str(), 0);
        return std::unexpected(err);
    }
    out.release();
    bool ok = true;
    for (const auto& l : lines) {
        if (l.removed) continue;
        ok = copy_range(fd.get(), l.offset, l.length, f) && std::fputc('\n', f) != EOF;
        if (!ok) break;
    }
    std::error_code err = ok ? std::error_code() : last_error();
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = last_error();
    }
    if (ok && ::renameat(dir, tmp.c_str(), dir, folder->name.c_str()) != 0) {
        ok = false;
        err = last_error();
    }
    if (!ok) {
        ::unlinkat(dir, tmp.c_str(), 0);
        return std::unexpected(err);
    }
    return removed;
}

}  // namespace vault_mcp::log
