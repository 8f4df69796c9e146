#include "vault_core/index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/fs.hpp"
#include "common/nofollow.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "common/walk.hpp"
#include "index_cache.hpp"
#include "snapshot_cache.hpp"
#include "vault_core/artifact.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/layout.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::index {
namespace fs = std::filesystem;

namespace {

// The "/"-separated components of a rel path, without empty and "." ones; nothing when one is
// ".." or the path is absolute, since such a path could leave the vault.
std::optional<std::vector<std::string_view>> components(std::string_view rel) {
    std::vector<std::string_view> out;
    if (rel.starts_with('/')) return std::nullopt;
    std::size_t pos = 0;
    while (pos <= rel.size()) {
        std::size_t slash = std::min(rel.find('/', pos), rel.size());
        std::string_view c = rel.substr(pos, slash - pos);
        if (c == "..") return std::nullopt;
        if (!c.empty() && c != ".") out.push_back(c);
        pos = slash + 1;
    }
    return out;
}

// The clock file timestamps are taken from: a file whose change time is before its tick was read
// after that change, so a later change gets another time.
std::int64_t coarse_now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The file's text and its metadata from before it was read, or nothing when it is missing, not
// a regular file, behind a link, too large, or not UTF-8. Reads below an open root, as
// common::read_below does by path, and keeps the metadata the cache needs.
std::optional<std::string> read_text_at(int root_fd, std::string_view rel, Stamp& stamp, std::int64_t& read_ns) {
    auto parts = components(rel);
    if (!parts || parts->empty()) return std::nullopt;
    std::string clean;
    for (auto c : *parts) {
        if (!clean.empty()) clean += '/';
        clean += c;
    }
    // Not blocking: a FIFO put in a file's place must not hang the reader.
    int fd = common::open_beneath(root_fd, clean, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    read_ns = coarse_now_ns();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > vault::kDocLimit) return std::nullopt;
    stamp = Stamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec, static_cast<std::uint64_t>(st.st_ino)};
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t len = 0;
    for (;;) {
        if (len == text.size()) text.resize(std::max<std::size_t>(len * 2, len + 4096));
        ssize_t n = ::read(fd, text.data() + len, text.size() - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
        // A file that grows past the limit while it is read is refused all the same.
        if (len > vault::kDocLimit) return std::nullopt;
    }
    text.resize(len);
    if (!common::utf8::valid(text)) return std::nullopt;
    return text;
}

struct RootFd {
    int fd;
    explicit RootFd(const fs::path& root) : fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~RootFd() {
        if (fd >= 0) ::close(fd);
    }
    RootFd(const RootFd&) = delete;
    RootFd& operator=(const RootFd&) = delete;
};

std::string file_title(std::string_view rel) {
    std::string_view name = rel.substr(rel.rfind('/') == std::string_view::npos ? 0 : rel.rfind('/') + 1);
    while (name.ends_with(".html")) name.remove_suffix(5);
    return std::string(name);
}

bool is_artifact_path(std::string_view rel) {
    return rel.starts_with("artifacts/") && rel.ends_with(".html") && layout::is_tracked(rel);
}

bool is_markdown_path(std::string_view rel) {
    return rel.ends_with(".md") && !layout::is_conventions_file(rel) && layout::is_tracked(rel);
}

std::optional<Entry> read_artifact(int root_fd, std::string_view rel) {
    Stamp stamp;
    std::int64_t read_ns = 0;
    auto text = read_text_at(root_fd, rel, stamp, read_ns);
    if (!text) return std::nullopt;
    auto meta = artifact::parse_artifact_meta(*text).value_or(artifact::ArtifactMeta{});
    Entry e;
    e.path = std::string(rel);
    e.type = "artifact";
    e.title = meta.title ? std::move(meta.title) : file_title(rel);
    e.topics = std::move(meta.topics);
    e.sources = std::move(meta.sources);
    e.stamp = stamp;
    e.read_ns = read_ns;
    return e;
}

std::optional<Parsed> read_markdown_at(int root_fd, std::string_view rel) {
    Stamp stamp;
    std::int64_t read_ns = 0;
    auto text = read_text_at(root_fd, rel, stamp, read_ns);
    if (!text) return std::nullopt;
    auto d = doc::Doc::parse(*text);
    if (!d) return std::nullopt;
    Parsed p{Entry{}, std::move(*d), std::move(*text)};
    Entry& e = p.entry;
    const doc::Doc& doc = p.doc;
    e.path = std::string(rel);
    e.type = doc.get_str("type");
    e.title = doc.get_str("title");
    if (!e.title) {
        for (auto line : notebook::lines(doc.body)) {
            if (line.starts_with("# ")) {
                e.title = std::string(common::text::trim_white(line.substr(2)));
                break;
            }
        }
    }
    e.id = doc.get_str("id");
    e.name = doc.get_str("name");
    e.summary = doc.get_str("summary");
    e.created = doc.get_str("created");
    e.filed_by = doc.get_str("filed_by");
    e.topics = doc.list("topics");
    if (e.type == "topic" || e.type == "deliverable") e.sources = doc.list("sources");
    e.notes = notebook::notes(doc.body);
    e.note_count = e.notes.size();
    e.stamp = stamp;
    e.read_ns = read_ns;
    return p;
}

std::optional<Entry> read_entry(int root_fd, std::string_view rel) {
    if (is_artifact_path(rel)) return read_artifact(root_fd, rel);
    if (is_markdown_path(rel)) {
        auto p = read_markdown_at(root_fd, rel);
        if (p) return std::move(p->entry);
    }
    return std::nullopt;
}

// Reads the files in `rels` into `out`, on several threads when there are many: the first
// open of a large vault parses every file.
void read_all(int root_fd, const std::vector<std::string>& rels, std::vector<std::optional<Entry>>& out) {
    out.resize(rels.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < rels.size();)
            out[i] = read_entry(root_fd, rels[i]);
    };
    const std::size_t threads =
        std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u), rels.size() / 64);
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

}  // namespace

common::ojson to_json(const TopicSummary& t) {
    common::ojson j = common::ojson::object();
    j["slug"] = t.slug;
    j["name"] = t.name ? common::ojson(*t.name) : common::ojson(nullptr);
    j["summary"] = t.summary ? common::ojson(*t.summary) : common::ojson(nullptr);
    j["items"] = t.items;
    return j;
}

std::vector<std::string> files(const fs::path& root, std::string_view sub, std::vector<std::string>* not_utf8) {
    std::vector<std::string> out;
    auto parts = components(sub);
    if (!parts) return out;
    std::string prefix;
    for (auto c : *parts) {
        if (!prefix.empty()) prefix += '/';
        prefix += c;
    }
    if (!prefix.empty() && !layout::is_tracked(prefix)) return out;
    // The start folder is opened below the root without following a link, and walked by its
    // descriptor's name: a link swapped in for it meanwhile is never listed. A start folder that
    // can't be read lists nothing.
    auto root_fd = common::nofollow::open_root(root);
    if (!root_fd) return out;
    auto start_fd = prefix.empty() ? std::move(root_fd)
                                   : common::nofollow::open_beneath(root_fd->get(), prefix, O_RDONLY | O_DIRECTORY);
    if (!start_fd) return out;
    (void)common::walk(common::nofollow::fd_path(start_fd->get()), [&](const common::WalkEntry& e) {
        std::string rel = prefix.empty() ? e.rel : prefix + "/" + e.rel;
        if (!common::utf8::valid(rel)) {
            const bool shown = e.type == common::WalkEntry::Type::File || e.type == common::WalkEntry::Type::Dir;
            if (not_utf8 && shown && layout::is_tracked(common::utf8::lossy(rel)))
                not_utf8->push_back(common::utf8::lossy(rel));
            return common::WalkAction::Prune;
        }
        if (!layout::is_tracked(rel)) return common::WalkAction::Prune;
        if (e.type == common::WalkEntry::Type::File) out.push_back(std::move(rel));
        return common::WalkAction::Continue;
    });
    std::sort(out.begin(), out.end());
    return out;
}

std::string topic_slug(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    while (name.ends_with(".md")) name.remove_suffix(3);
    return std::string(name);
}

std::optional<Parsed> read_markdown(const fs::path& root, std::string_view rel) {
    if (!is_markdown_path(rel)) return std::nullopt;
    RootFd r(root);
    if (r.fd < 0) return std::nullopt;
    return read_markdown_at(r.fd, rel);
}

Index Index::build(const fs::path& root) { return build(root, fs::path()); }

struct Index::Builder::State {
    fs::path root;
    std::vector<Entry> cached;
    std::unordered_map<std::string_view, Entry*> by_path;
    Index idx;
    std::vector<std::string> todo;
    std::size_t reused = 0;
};

bool settled(const Entry& e) {
    // A change time with no sub-second part may come from a file system that keeps whole seconds
    // (two on FAT): it is trusted two seconds on. Otherwise its trailing zero digits bound the
    // file system's granularity.
    const std::int64_t ns = e.stamp.ctime_ns % 1'000'000'000;
    std::int64_t granule = 1;
    if (ns == 0) {
        granule = 2'000'000'000;
    } else {
        for (std::int64_t rest = ns; rest % 10 == 0; rest /= 10) granule *= 10;
    }
    return e.read_ns >= e.stamp.ctime_ns + granule;
}

Index::Builder::Builder(const fs::path& root, const fs::path& cache_file) : s_(std::make_unique<State>()) {
    s_->root = root;
    if (!cache_file.empty())
        if (auto id = snapshot_cache::identity_of(cache_file.parent_path(), root))
            if (auto c = index_cache::load(cache_file, *id)) s_->cached = std::move(*c);
    s_->by_path.reserve(s_->cached.size());
    for (auto& e : s_->cached) s_->by_path.emplace(e.path, &e);
}

Index::Builder::~Builder() = default;

void Index::Builder::file(const common::WalkEntry& w) {
    if (w.type != common::WalkEntry::Type::File || !layout::is_tracked(w.rel)) return;
    // A name that is not UTF-8 has no rel path the vault's callers could name.
    if (!(is_markdown_path(w.rel) || is_artifact_path(w.rel)) || !common::utf8::valid(w.rel)) return;
    State& s = *s_;
    auto it = s.by_path.find(w.rel);
    if (it != s.by_path.end() && it->second->stamp == Stamp{w.size, w.mtime_ns, w.ctime_ns, w.inode}) {
        Entry& e = *it->second;
        s.by_path.erase(it);
        std::string key = e.path;
        s.idx.entries_.emplace_hint(s.idx.entries_.end(), std::move(key), std::move(e));
        ++s.reused;
    } else {
        s.todo.push_back(w.rel);
    }
}

Index Index::Builder::finish() {
    State& s = *s_;
    RootFd r(s.root);
    if (r.fd < 0) return std::move(s.idx);
    std::vector<std::optional<Entry>> read;
    read_all(r.fd, s.todo, read);
    s.idx.files_read_ = s.todo.size();
    for (std::size_t i = 0; i < s.todo.size(); ++i)
        if (read[i]) s.idx.entries_.insert_or_assign(std::move(s.todo[i]), std::move(*read[i]));
    s.idx.saved_ = s.todo.empty() && s.reused == s.cached.size();
    return std::move(s.idx);
}

Index Index::build(const fs::path& root, const fs::path& cache_file) {
    Builder b(root, cache_file);
    auto keep = [](std::string_view rel) { return layout::is_tracked(rel); };
    auto visit = [&](const common::WalkEntry& w) {
        b.file(w);
        return common::WalkAction::Continue;
    };
    (void)common::walk_parallel(root, 0, keep, visit, [](const common::WalkEntry&) {});
    return b.finish();
}

void Index::save(const fs::path& root, const fs::path& cache_file) {
    if (saved_) return;
    auto id = snapshot_cache::identity_of(cache_file.parent_path(), root);
    if (!id) return;
    // A file read in the tick it changed in is read again once that tick has passed (a file the
    // open itself just rewrote, say), so that the next open needn't read it.
    const std::int64_t now = coarse_now_ns();
    std::vector<std::string> again;
    Entry read_now;
    read_now.read_ns = now;
    for (const auto& [path, e] : entries_) {
        read_now.stamp = e.stamp;
        if (!settled(e) && settled(read_now)) again.push_back(path);
    }
    if (!again.empty()) {
        RootFd r(root);
        if (r.fd >= 0) {
            std::vector<std::optional<Entry>> read;
            read_all(r.fd, again, read);
            for (std::size_t i = 0; i < again.size(); ++i) {
                if (read[i])
                    entries_.insert_or_assign(again[i], std::move(*read[i]));
                else
                    entries_.erase(again[i]);
            }
        }
    }
    std::size_t skipped = 0;
    if (index_cache::save(cache_file, *id, entries_, skipped)) saved_ = skipped == 0;
}

void Index::put(Entry entry) {
    saved_ = false;
    std::string key = entry.path;
    entries_.insert_or_assign(std::move(key), std::move(entry));
}

void Index::refresh(const fs::path& root, std::string_view rel) {
    saved_ = false;
    std::optional<Entry> e;
    if (is_artifact_path(rel) || is_markdown_path(rel)) {
        RootFd r(root);
        if (r.fd >= 0) e = read_entry(r.fd, rel);
    }
    auto it = entries_.find(rel);
    if (!e) {
        if (it != entries_.end()) entries_.erase(it);
    } else if (it != entries_.end()) {
        it->second = std::move(*e);
    } else {
        entries_.emplace(std::string(rel), std::move(*e));
    }
}

const Entry* Index::by_path(std::string_view rel) const {
    auto it = entries_.find(rel);
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<TopicSummary> Index::topics() const {
    std::map<std::string, TopicSummary> by_slug;
    for (const auto& [path, e] : entries_) {
        if (e.type != "topic") continue;
        std::string slug = topic_slug(path);
        by_slug[slug] = TopicSummary{slug, e.name, e.summary, e.note_count};
    }
    for (const auto& [path, e] : entries_) {
        for (const auto& slug : e.topics) {
            auto& t = by_slug[slug];
            t.slug = slug;
            ++t.items;
        }
    }
    std::vector<TopicSummary> out;
    out.reserve(by_slug.size());
    for (auto& [slug, t] : by_slug) out.push_back(std::move(t));
    return out;
}

}  // namespace vault_core::index
