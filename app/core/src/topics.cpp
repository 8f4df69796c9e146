/*
 * Builds the topic views of a vault: the list of topics, the detail of one topic, and the flat
 * file list. load reads the index once into sorted items plus a map from each topic page, artifact
 * or deliverable to the sources it uses. rows counts those items and the notes per topic, and
 * detail reuses both results to work out a topic's sources and how often they are used. The
 * to_json functions turn the results into JSON with a fixed key order, writing absent values as
 * null.
 */
#include "app_core/topics.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "app_core/paths.hpp"
#include "app_core/slugs.hpp"
#include "app_core/stream.hpp"
#include "vault_core/vault.hpp"

using common::ojson;
using vault_core::vault::Vault;

namespace app_core::topics {
namespace {

ojson or_null(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

std::string last_component(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool has(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// The event time stored for this exact vault path, or nothing when the path has no recorded event.
std::optional<std::string> last_event(const Vault& vault, std::string_view path) {
    auto it = vault.last_events.find(path);
    return it == vault.last_events.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Treats an empty string like an absent one, so that callers can fall back with value_or or show
// null.
std::optional<std::string> non_empty(const std::optional<std::string>& v) {
    return v && !v->empty() ? v : std::nullopt;
}

// Whether a regular file (not a link) is at the vault path; a path leaving the vault counts
// as missing without being looked at.
bool regular_file(const std::filesystem::path& root, std::string_view rel) {
    auto safe = safe_rel(rel);
    // An empty path is refused because joining it to the root would name the vault folder itself.
    if (!safe || safe->is_absolute() || rel.empty()) return false;
    struct stat st {};
    // lstat looks at the link itself rather than its target, so a symbolic link fails S_ISREG even
    // when it points to a regular file.
    return ::lstat((root / *safe).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ojson to_json(const ItemRef& i) {
    ojson o;
    o["path"] = i.path;
    o["kind"] = i.kind;
    o["title"] = i.title;
    o["created"] = or_null(i.created);
    o["topics"] = i.topics;
    o["filed_by"] = or_null(i.filed_by);
    return o;
}

ojson to_json(const TopicRow& r) {
    ojson o;
    o["slug"] = r.slug;
    o["name"] = r.name;
    o["summary"] = or_null(r.summary);
    o["items"] = r.items;
    o["deliverables"] = r.deliverables;
    o["last_activity"] = or_null(r.last_activity);
    return o;
}

ojson to_json(const SourceRef& s) {
    ojson o;
    o["path"] = s.path;
    o["title"] = s.title;
    o["used_in"] = s.used_in;
    o["linked"] = s.linked;
    o["missing"] = s.missing;
    return o;
}

ojson to_json(const Exchange& e) {
    ojson o;
    o["text"] = e.text;
    o["created"] = or_null(e.created);
    o["turn"] = or_null(e.turn);
    o["reply"] = or_null(e.reply);
    return o;
}

ojson to_json(const TopicDetail& d) {
    ojson o;
    o["row"] = to_json(d.row);
    o["notes"] = ojson::array();
    for (const auto& n : d.notes) o["notes"].push_back(vault_core::notebook::to_json(n));
    o["deliverables"] = ojson::array();
    for (const auto& i : d.deliverables) o["deliverables"].push_back(to_json(i));
    o["sources"] = ojson::array();
    for (const auto& s : d.sources) o["sources"].push_back(to_json(s));
    o["latest"] = d.latest ? to_json(*d.latest) : ojson(nullptr);
    return o;
}

ojson overview_json(const std::vector<TopicRow>& rows) {
    ojson o;
    o["topics"] = ojson::array();
    for (const auto& r : rows) o["topics"].push_back(to_json(r));
    return o;
}

Docs load(const Vault& vault) {
    Docs docs;
    for (const auto& [path, e] : vault.index.entries()) {
        const std::string type = e.type.value_or("");
        // Types outside these four, and entries without a type, are gathered under "file".
        const std::string kind =
            (type == "topic" || type == "source" || type == "artifact" || type == "deliverable") ? type : "file";
        std::string title;
        if (kind == "topic") {
            if (e.name) {
                title = *e.name;
            } else {
                // A topic without a name gets one from its file name: "topics/garden.md" gives the
                // stem "garden", which topic_name turns into the title.
                std::string stem = last_component(path);
                if (auto dot = stem.rfind(".md"); dot != std::string::npos) stem.erase(dot);
                title = stream::topic_name(stem);
            }
        } else {
            title = e.title ? *e.title : last_component(path);
        }
        // Sources are recorded just for kinds that can use them. detail looks them up by path, so
        // a path without an entry here counts as using nothing.
        if (kind == "topic" || kind == "deliverable" || kind == "artifact") docs.uses[path] = e.sources;
        docs.items.push_back({path, kind, std::move(title), e.created, e.topics, e.filed_by});
    }
    // Undated items come first, then dated ones from oldest to newest, with the path settling
    // ties. detail walks this list backwards to show the newest first and the undated last, so a
    // change of order here changes that view too.
    std::stable_sort(docs.items.begin(), docs.items.end(), [](const ItemRef& a, const ItemRef& b) {
        if (a.created.has_value() != b.created.has_value()) return !a.created.has_value();
        if (a.created && *a.created != *b.created) return *a.created < *b.created;
        return a.path < b.path;
    });
    return docs;
}

std::vector<TopicRow> rows(const Vault& vault, const std::vector<ItemRef>& items,
                           const std::vector<vault_core::notebook::Note>& notes) {
    // Seeded from the indexed topics alone: a slug found on a note or item but not in the index is
    // passed over below and creates no row.
    std::map<std::string, TopicRow, std::less<>> by_slug;
    for (const auto& t : vault.index.topics()) {
        TopicRow row;
        row.slug = t.slug;
        row.name = non_empty(t.name).value_or(stream::topic_name(t.slug));
        row.summary = non_empty(t.summary);
        // Activity starts from the topic page's own event; notes below raise the item count but
        // leave this time alone.
        row.last_activity = last_event(vault, "topics/" + t.slug + ".md");
        by_slug[t.slug] = std::move(row);
    }
    for (const auto& n : notes)
        for (const auto& slug : n.topics)
            if (auto it = by_slug.find(slug); it != by_slug.end()) ++it->second.items;
    for (const auto& item : items) {
        // A topic page is the topic itself, not an item in it.
        if (item.kind == "topic") continue;
        const auto when = last_event(vault, item.path);
        for (const auto& slug : item.topics) {
            auto it = by_slug.find(slug);
            if (it == by_slug.end()) continue;
            auto& row = it->second;
            // A deliverable counts in both numbers: three notes, one source and two deliverables
            // give items 6 and deliverables 2. An item tagged with several topics counts in each
            // of them.
            ++row.items;
            if (item.kind == "deliverable") ++row.deliverables;
            // Keeps the latest time by comparing the strings, which relies on event times whose
            // text order is also their time order.
            if (when && (!row.last_activity || *when > *row.last_activity)) row.last_activity = when;
        }
    }
    std::vector<TopicRow> out;
    for (auto& [slug, row] : by_slug) out.push_back(std::move(row));
    // Topics with activity come first, the most recent at the top, then the rest by name. Rows
    // enter in slug order from the map, and the stable sort keeps that order between full ties.
    std::stable_sort(out.begin(), out.end(), [](const TopicRow& a, const TopicRow& b) {
        if (a.last_activity.has_value() != b.last_activity.has_value()) return a.last_activity.has_value();
        if (a.last_activity && *a.last_activity != *b.last_activity) return *a.last_activity > *b.last_activity;
        return a.name < b.name;
    });
    return out;
}

std::vector<TopicRow> overview(const Vault& vault) { return rows(vault, load(vault).items, vault.notes()); }

// Gives nullopt for a slug without a row, which means one that the index doesn't list as a topic.
// All rows are computed to get one, so the figures match those of the overview.
std::optional<TopicDetail> detail(const Vault& vault, std::string_view slug) {
    const Docs docs = load(vault);
    const auto notes = vault.notes();
    auto all_rows = rows(vault, docs.items, notes);
    auto row = std::find_if(all_rows.begin(), all_rows.end(), [&](const TopicRow& r) { return r.slug == slug; });
    if (row == all_rows.end()) return std::nullopt;

    TopicDetail d;
    d.row = *row;
    // Walks the notes in reverse, so the last one the vault returns is shown first.
    for (auto it = notes.rbegin(); it != notes.rend(); ++it)
        if (has(it->topics, slug)) d.notes.push_back(*it);
    for (auto it = docs.items.rbegin(); it != docs.items.rend(); ++it)
        if ((it->kind == "artifact" || it->kind == "deliverable") && has(it->topics, slug))
            d.deliverables.push_back(*it);

    // Holds pointers into docs.items, so docs must stay alive and unchanged until the sources are
    // built; it is const for that whole span.
    std::map<std::string, const ItemRef*, std::less<>> item_by_path;
    for (const auto& i : docs.items) item_by_path[i.path] = &i;
    auto is_document = [&](const std::string& p) {
        auto it = item_by_path.find(p);
        return it != item_by_path.end() &&
               (it->second->kind == "topic" || it->second->kind == "artifact" || it->second->kind == "deliverable");
    };

    // Maps each source path to the number of this topic's deliverables and artifacts that use it.
    // Suppose two of them use a.pdf, one uses b.pdf, and the topic page lists a.pdf and c.pdf: the
    // counts become 2, 1 and 0, and a.pdf and c.pdf are linked while b.pdf is not.
    std::map<std::string, std::uint64_t, std::less<>> counts;
    for (const auto& del : d.deliverables) {
        auto u = docs.uses.find(del.path);
        if (u == docs.uses.end()) continue;
        // Topic pages, artifacts and deliverables used as input are left out of this count. A path
        // the index doesn't know still counts, so a deleted source can show up as missing.
        for (const auto& p : u->second)
            if (!is_document(p)) ++counts[p];
    }
    std::map<std::string, const ItemRef*, std::less<>> tagged;
    for (const auto& i : docs.items)
        if (i.kind == "source" && has(i.topics, slug)) {
            tagged[i.path] = &i;
            // try_emplace adds an unused source with 0 but leaves a count made above as it is;
            // plain assignment would reset it.
            counts.try_emplace(i.path, 0);
        }
    const std::string notebook = "topics/" + std::string(slug) + ".md";
    std::vector<std::string> own;
    if (auto u = docs.uses.find(notebook); u != docs.uses.end()) own = u->second;
    for (const auto& p : own) counts.try_emplace(p, 0);

    for (const auto& [path, count] : counts) {
        SourceRef s;
        s.path = path;
        auto t = tagged.find(path);
        // Just sources tagged with this topic bring their indexed title; others are shown by file
        // name.
        s.title = t != tagged.end() ? t->second->title : last_component(path);
        s.used_in = count;
        // Linked means tied to the topic directly, by its page or by a tag, and not merely through
        // a deliverable.
        s.linked = has(own, path) || t != tagged.end();
        s.missing = !regular_file(vault.root, path);
        d.sources.push_back(std::move(s));
    }
    // The most used sources come first, with the path deciding between equal counts.
    std::stable_sort(d.sources.begin(), d.sources.end(), [](const SourceRef& a, const SourceRef& b) {
        if (a.used_in != b.used_in) return a.used_in > b.used_in;
        return a.path < b.path;
    });

    if (auto latest = StreamLog(vault.root).latest_for_topic(slug))
        d.latest = Exchange{latest->first.text, latest->first.created, latest->first.turn, latest->second};
    return d;
}

// Lists files straight from the three folders, without the index. Markdown files and files without
// an extension are skipped, and the rest get their file name as title, with no date, topics or
// filer.
std::vector<ItemRef> other_files(const Vault& vault) {
    struct Folder {
        const char* name;
        const char* kind;
    };
    constexpr Folder folders[] = {{"sources", "source"}, {"deliverables", "deliverable"}, {"exports", "export"}};
    std::vector<ItemRef> out;
    for (const auto& f : folders)
        for (const auto& path : vault_core::index::files(vault.root, f.name)) {
            auto ext = extension(path);
            if (!ext || *ext == "md") continue;
            out.push_back({path, f.kind, last_component(path), std::nullopt, {}, std::nullopt});
        }
    return out;
}

// Joins the indexed items, minus topic pages, with the files found on disk. The two lists are
// sorted together by path, and on equal paths the indexed item stays first.
std::vector<ItemRef> all_files(const Vault& vault) {
    std::vector<ItemRef> out;
    for (auto& i : load(vault).items)
        if (i.kind != "topic") out.push_back(std::move(i));
    for (auto& i : other_files(vault)) out.push_back(std::move(i));
    std::stable_sort(out.begin(), out.end(), [](const ItemRef& a, const ItemRef& b) { return a.path < b.path; });
    return out;
}

}  // namespace app_core::topics
