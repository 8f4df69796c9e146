#include "vault_core/index.hpp"

#include <algorithm>
#include <system_error>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "common/walk.hpp"
#include "vault_core/artifact.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/layout.hpp"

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

// Whether any folder on the way to the last component, or that component, is a symbolic link.
bool link_on_the_way(const fs::path& root, const std::vector<std::string_view>& parts) {
    fs::path p = root;
    for (auto c : parts) {
        p /= fs::path(std::string(c));
        std::error_code ec;
        auto st = fs::symlink_status(p, ec);
        if (!ec && fs::is_symlink(st)) return true;
    }
    return false;
}

// The file's text, or nothing when it is missing, a link, or not UTF-8.
std::optional<std::string> read_text(const fs::path& root, std::string_view rel) {
    auto parts = components(rel);
    if (!parts || parts->empty() || link_on_the_way(root, *parts)) return std::nullopt;
    auto bytes = common::read_file(root / fs::path(std::string(rel)));
    if (!bytes || !common::utf8::valid(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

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

std::optional<Entry> read_artifact(const fs::path& root, std::string_view rel) {
    auto text = read_text(root, rel);
    if (!text) return std::nullopt;
    auto meta = artifact::parse_artifact_meta(*text).value_or(artifact::ArtifactMeta{});
    Entry e;
    e.path = std::string(rel);
    e.type = "artifact";
    e.title = meta.title ? std::move(meta.title) : file_title(rel);
    e.topics = std::move(meta.topics);
    e.sources = std::move(meta.sources);
    return e;
}

std::optional<Entry> read_markdown(const fs::path& root, std::string_view rel) {
    auto text = read_text(root, rel);
    if (!text) return std::nullopt;
    auto d = doc::Doc::parse(*text);
    if (!d) return std::nullopt;
    Entry e;
    e.path = std::string(rel);
    e.type = d->get_str("type");
    e.title = d->get_str("title");
    if (!e.title) {
        for (auto line : notebook::lines(d->body)) {
            if (line.starts_with("# ")) {
                e.title = std::string(common::text::trim_white(line.substr(2)));
                break;
            }
        }
    }
    e.id = d->get_str("id");
    e.name = d->get_str("name");
    e.summary = d->get_str("summary");
    e.created = d->get_str("created");
    e.filed_by = d->get_str("filed_by");
    e.topics = d->list("topics");
    if (e.type == "topic" || e.type == "deliverable") e.sources = d->list("sources");
    e.notes = notebook::notes(d->body);
    e.note_count = e.notes.size();
    return e;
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
    if (!prefix.empty() && (!layout::is_tracked(prefix) || link_on_the_way(root, *parts))) return out;
    fs::path start = prefix.empty() ? root : root / fs::path(prefix);
    // A start folder that can't be read lists nothing.
    (void)common::walk(start, [&](const common::WalkEntry& e) {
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

Index Index::build(const fs::path& root) {
    Index idx;
    for (const auto& rel : files(root, ""))
        if (rel.ends_with(".md") && !layout::is_conventions_file(rel)) idx.refresh(root, rel);
    for (const auto& rel : files(root, "artifacts"))
        if (rel.ends_with(".html")) idx.refresh(root, rel);
    return idx;
}

void Index::refresh(const fs::path& root, std::string_view rel) {
    std::optional<Entry> e;
    if (is_artifact_path(rel))
        e = read_artifact(root, rel);
    else if (is_markdown_path(rel))
        e = read_markdown(root, rel);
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
