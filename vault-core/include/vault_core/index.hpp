#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/walk.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/notebook.hpp"

namespace vault_core::index {

// A file's metadata when it was read: a file whose metadata still matches was not changed since.
struct Stamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
};

// What the index knows of one markdown file or HTML artifact.
struct Entry {
    std::string path;
    std::optional<std::string> type;  // "artifact" for an HTML artifact
    std::optional<std::string> title;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> summary;
    std::optional<std::string> created;
    std::optional<std::string> filed_by;
    std::vector<std::string> topics;
    std::vector<std::string> sources;  // read for topics and deliverables only
    std::vector<notebook::Block> notes;
    std::size_t note_count = 0;
    Stamp stamp;
    // The file system's clock just before the status was taken (0 when unknown): a file changed
    // within the same tick of that clock could change again without its status showing it.
    std::int64_t read_ns = 0;
};

// Whether the entry's status can vouch for its content: it was read after the tick (the file
// system's timestamp granularity) in which the file last changed had passed.
bool settled(const Entry& e);

// One topic for lists: its notebook's name and summary, and how many notes and files it has.
struct TopicSummary {
    std::string slug;
    std::optional<std::string> name;
    std::optional<std::string> summary;
    std::size_t items = 0;
    bool operator==(const TopicSummary&) const = default;
};

// {"slug":…,"name":…|null,"summary":…|null,"items":…}
common::ojson to_json(const TopicSummary& t);

// The sorted rel paths of the tracked regular files under `sub` ("" for the whole vault).
// Untracked folders are never entered and symbolic links never followed. A file or folder whose
// name is not UTF-8 is left out: any spelling of it as text would name another file (a
// link made beside it with the lossy spelling, say). `not_utf8`, when given, gets the lossy
// spellings of what was left out, for a note to the reader.
std::vector<std::string> files(const std::filesystem::path& root, std::string_view sub,
                               std::vector<std::string>* not_utf8 = nullptr);

// A markdown file read once: its entry and its parsed text, for a caller that may rewrite it.
struct Parsed {
    Entry entry;
    doc::Doc doc;
    std::string text;  // the bytes read
};
// Nothing when the file is missing, not a regular file, behind a symbolic link, not UTF-8, or
// its front matter can't be read.
std::optional<Parsed> read_markdown(const std::filesystem::path& root, std::string_view rel);

// "topics/alpha.md" gives "alpha".
std::string topic_slug(std::string_view path);

// The open vault's markdown files and HTML artifacts, by rel path in byte order; built once
// and then refreshed path by path, so listings never walk the disk.
class Index {
public:
    using Map = std::map<std::string, Entry, std::less<>>;

    static Index build(const std::filesystem::path& root);
    // The same, reusing the entries kept in `cache_file` for files whose metadata is unchanged;
    // a cache that is missing, damaged or made for another store or folder is ignored.
    static Index build(const std::filesystem::path& root, const std::filesystem::path& cache_file);
    // Builds an index from a walk made by the caller (every tracked entry below the root, from
    // a walk that follows no link), with the cache as build() uses it.
    class Builder {
    public:
        Builder(const std::filesystem::path& root, const std::filesystem::path& cache_file);
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;
        void file(const common::WalkEntry& entry);
        // Reads the files the cache could not give.
        Index finish();

    private:
        struct State;
        std::unique_ptr<State> s_;
    };
    // Keeps the entries of files that have settled in `cache_file` for the next build; nothing
    // is written when the index is what the cache already holds.
    void save(const std::filesystem::path& root, const std::filesystem::path& cache_file);
    // Re-reads one rel path: adds, replaces or drops its entry.
    void refresh(const std::filesystem::path& root, std::string_view rel);
    // Puts an entry the caller read in place of its path's entry.
    void put(Entry entry);
    // Null when the path is not indexed.
    const Entry* by_path(std::string_view rel) const;
    std::vector<TopicSummary> topics() const;
    const Map& entries() const { return entries_; }
    // How many files the build read; the others came from the cache.
    std::size_t files_read() const { return files_read_; }

private:
    Map entries_;
    bool saved_ = false;  // the cache file holds exactly these entries
    std::size_t files_read_ = 0;
};

}  // namespace vault_core::index
