#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "vault_core/notebook.hpp"

namespace vault_core::index {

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
};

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

// "topics/alpha.md" gives "alpha".
std::string topic_slug(std::string_view path);

// The open vault's markdown files and HTML artifacts, by rel path in byte order; built once
// and then refreshed path by path, so listings never walk the disk.
class Index {
public:
    using Map = std::map<std::string, Entry, std::less<>>;

    static Index build(const std::filesystem::path& root);
    // Re-reads one rel path: adds, replaces or drops its entry.
    void refresh(const std::filesystem::path& root, std::string_view rel);
    // Null when the path is not indexed.
    const Entry* by_path(std::string_view rel) const;
    std::vector<TopicSummary> topics() const;
    const Map& entries() const { return entries_; }

private:
    Map entries_;
};

}  // namespace vault_core::index
