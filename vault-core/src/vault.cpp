#include "vault_core/vault.hpp"

#include <sys/stat.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/fs.hpp"
#include "common/read_below.hpp"
#include "common/utf8.hpp"
#include "last_events_cache.hpp"
#include "leftovers.hpp"
#include "turn_store.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/hooks.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/layout.hpp"
#include "vault_core/path_lock.hpp"

namespace vault_core::vault {

namespace fs = std::filesystem;
using common::ojson;
using events::Actor;
using events::Event;
using events::Op;

ojson to_json(const State& s) {
    ojson j;
    j["vault_id"] = s.vault_id;
    j["schema_version"] = s.schema_version;
    j["created"] = s.created;
    return j;
}

std::optional<State> state_from_json(const ojson& j) {
    if (!j.is_object()) return std::nullopt;
    auto id = j.find("vault_id");
    auto ver = j.find("schema_version");
    auto created = j.find("created");
    if (id == j.end() || !id->is_string() || ver == j.end() || !ver->is_number_unsigned() ||
        ver->get<std::uint64_t>() > UINT32_MAX || created == j.end() || !created->is_string())
        return std::nullopt;
    return State{id->get<std::string>(), static_cast<std::uint32_t>(ver->get<std::uint64_t>()),
                 created->get<std::string>()};
}

LastEvents load_last_events(const events::EventLog& log) {
    LastEvents out;
    auto all = log.read_all();
    if (!all) return out;
    for (const auto& e : *all) {
        auto& slot = out[e.path];
        if (e.ts > slot) slot = e.ts;
    }
    return out;
}

Event change_event(const Change& change, const Actor& actor, events::Via via, std::optional<std::string> id,
                   const std::string& commit) {
    return Event{events::now(), actor, change.op, via, change.path, std::move(id), commit};
}

namespace {

bool exists_meta(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// 26 characters of the Crockford alphabet, either case; no range test on the first one.
bool looks_like_ulid(std::string_view s) {
    if (s.size() != 26) return false;
    for (char c : s) {
        char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z' && u != 'I' && u != 'L' && u != 'O' && u != 'U');
        if (!ok) return false;
    }
    return true;
}

Result<void> write_state(const fs::path& root, const State& s) {
    std::string text;
    try {
        text = to_json(s).dump(2);
    } catch (const std::exception& e) {
        return fail(Error::json(e.what()));
    }
    if (auto r = common::atomic_write(root / ".vault" / "state.json", text); !r) return fail(Error::io(r.error()));
    return {};
}

// The store's record of the folder its vault lives in.
constexpr std::string_view kRootRecord = "root";

// Whether `other` is another folder than `root` holding a vault with this id.
bool other_vault_with_id(const fs::path& other, const fs::path& root, const std::string& id) {
    std::error_code ec;
    if (other.empty() || !other.is_absolute() || fs::equivalent(other, root, ec) || !exists_meta(other)) return false;
    auto text = common::read_below(other, ".vault/state.json", 1u << 20);
    if (!text) return false;
    auto j = common::parse_ordered(*text);
    auto s = j ? state_from_json(*j) : std::nullopt;
    return s && s->vault_id == id;
}

// The store of the vault at `root`. A store belongs to one folder: a copy of a vault (same id,
// the original still in its place) gets an id, and so a store, of its own, so that it never acts
// on the original's history; a vault that was moved or renamed keeps its store.
Result<Snapshots> own_store(const fs::path& root, State& state, const fs::path& data_dir) {
    auto store = [&] { return Snapshots::open(data_dir / "snapshots" / (state.vault_id + ".git"), root); };
    auto snaps = store();
    if (!snaps) return fail(snaps.error());
    // The record's copy in a plain file of the store, so that an open of the same folder needn't
    // start libgit2 to read it; a compaction drops it, and the record is read again.
    const fs::path copy = snaps->repo_path() / "root";
    if (auto text = common::read_file(copy); text && *text == root.string()) return snaps;
    auto owner = snaps->record(kRootRecord);
    if (!owner) return fail(owner.error());
    if (*owner && **owner == root.string()) {
        (void)common::atomic_write(copy, root.string());
        return snaps;
    }
    if (*owner && other_vault_with_id(fs::path(**owner), root, state.vault_id)) {
        state.vault_id = ids::new_id();
        if (auto r = write_state(root, state); !r) return fail(r.error());
        snaps = store();
        if (!snaps) return fail(snaps.error());
    }
    if (auto r = snaps->put_record(kRootRecord, root.string()); !r) return fail(r.error());
    (void)common::atomic_write(snaps->repo_path() / "root", root.string());
    return snaps;
}

}  // namespace

Vault::Vault(fs::path r, State s, Snapshots snaps)
    : root(std::move(r)), state(std::move(s)), snapshots(std::move(snaps)), events(root / ".vault" / "events.jsonl") {}

Result<Vault> Vault::init(const fs::path& folder, const fs::path& data_dir) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error::io(ec, folder));
    auto root = fs::canonical(folder, ec);
    if (ec) return fail(Error::io(ec, folder));
    if (!exists_meta(root / ".vault" / "state.json")) {
        for (const char* d : {".vault/turns", "topics", "sources", "deliverables"}) {
            fs::create_directories(root / d, ec);
            if (ec) return fail(Error::io(ec, root / d));
        }
        auto conv = root / "CLAUDE.md";
        if (!fs::exists(fs::symlink_status(conv, ec))) {
            if (auto r = common::atomic_write(conv, layout::conventions_md(".claude")); !r)
                return fail(Error::io(r.error()));
        }
        State s{ids::new_id(), 2, events::now()};
        if (auto r = write_state(root, s); !r) return fail(r.error());
    }
    return open(root, data_dir);
}

Result<Vault> Vault::open(const fs::path& folder, const fs::path& data_dir) {
    std::error_code ec;
    auto root = fs::canonical(folder, ec);
    if (ec) return fail(Error::io(ec, folder));
    auto state_path = root / ".vault" / "state.json";
    if (!exists_meta(state_path)) return fail(Error::not_a_vault(root));
    // A few hundred bytes; never read through a link, from a FIFO, or whole when huge.
    auto text = common::read_below(root, ".vault/state.json", 1u << 20);
    if (!text) return fail(Error::io(text.error().message()));
    State state;
    try {
        auto j = ojson::parse(*text);
        auto s = state_from_json(j);
        if (!s) return fail(Error::json("state.json lacks vault_id, schema_version or created"));
        state = *s;
    } catch (const std::exception& e) {
        return fail(Error::json(e.what()));
    }
    // The id names the snapshot store's folder: anything but an id could point it at another repository.
    if (!ids::is_ulid(state.vault_id)) return fail(Error::json("state.json has a vault_id that is not a valid id"));
    fs::create_directories(root / ".vault" / "turns", ec);
    if (ec) return fail(Error::io(ec, root / ".vault" / "turns"));
    auto snaps = own_store(root, state, data_dir);
    if (!snaps) return fail(snaps.error());
    Vault v(root, std::move(state), std::move(*snaps));
    v.last_events = last_events_cache::load(v.events, v.snapshots.repo_path() / "events-cache");
    const fs::path index_cache = v.snapshots.repo_path() / "index-cache";
    // Built by the first sync from the snapshot's walk: one walk of the folder, not two.
    v.pending_index_ = index_cache;
    // A turn left open keeps its changes out of the snapshots until it ends, so that they stay
    // the turn's (and undoable) rather than becoming external edits.
    // Which turn that is comes from the store; a marker alone is stale (or forged) and is
    // cleared once the Stream has been told.
    if (auto start = turn_store::read_start(v.snapshots)) {
        v.interrupted = start->turn;
        v.open_turn = v.restore_turn();
    } else if (auto marker = hooks::read_turn_marker(root)) {
        v.interrupted = TurnRef{marker->session, marker->turn};
    }
    // Copies left by a process of ours that ended mid-write, found by the sync's walk.
    std::mutex found_mutex;
    std::vector<std::string> leftovers;
    v.snapshots.on_own_temps([&](std::string_view rel) {
        std::lock_guard g(found_mutex);
        leftovers.emplace_back(rel);
    });
    auto synced = v.sync_external();
    v.snapshots.on_own_temps({});
    if (v.open_turn) leftovers = find_leftovers(root);  // the sync didn't walk
    // Old enough not to be a write another process of ours is still making.
    remove_leftovers(root, leftovers, std::chrono::minutes(10));
    if (v.pending_index_) {
        v.index = index::Index::build(root, index_cache);
        v.pending_index_.reset();
    }
    if (!synced) return fail(synced.error());
    if (!v.open_turn)
        if (auto r = v.repair_all_ids(); !r) return fail(r.error());
    v.index.save(root, index_cache);
    return v;
}

std::optional<std::string> Vault::refreshed_id(const std::string& rel) {
    std::optional<std::string> noted;
    if (auto e = index.by_path(rel)) noted = e->id;
    index.refresh(root, rel);
    if (auto e = index.by_path(rel); e && e->id) return e->id;
    return noted;
}

void Vault::watch_with(std::shared_ptr<const watch::Watcher> watcher) {
    watcher_ = std::move(watcher);
    synced_mark_.reset();
}

Result<std::vector<Event>> Vault::sync_external() {
    if (open_turn) return std::vector<Event>{};
    // The agent's note appends may rewrite a notebook from the tool server's thread or another process.
    auto lock = lock_vault(root);
    // Read before the walk: a change the watcher sees after it may or may not be in this sync,
    // and makes the next one walk.
    const auto mark = watcher_ ? watcher_->mark() : std::nullopt;
    synced_mark_.reset();
    auto head = snapshots.head_tree();
    if (!head) return fail(head.error());
    Result<ObjectId> tree = fail(Error::git("no tree"));
    Result<std::vector<Change>> changes = std::vector<Change>{};
    if (head->has_value()) {
        if (pending_index_) {
            index::Index::Builder b(root, *pending_index_);
            tree = snapshots.worktree_tree([&](const common::WalkEntry& e) { b.file(e); });
            if (!tree) return fail(tree.error());
            index = b.finish();
            pending_index_.reset();
        } else {
            tree = snapshots.worktree_tree();
        }
        if (!tree) return fail(tree.error());
        // The same tree has no changes: no need to ask the store.
        if (**head != *tree) changes = snapshots.diff(*head, *tree);
        if (!changes) return fail(changes.error());
    } else {
        if (pending_index_) {
            index = index::Index::build(root, *pending_index_);
            pending_index_.reset();
        }
        // The first snapshot: every file is new, and the ids are repaired before any is stored,
        // so the files rewritten with an id are stored once.
        auto files = snapshots.worktree_files();
        if (!files) return fail(files.error());
        for (auto& f : *files) changes->push_back(Change{std::move(f), Op::Create});
    }
    // The markdown files repair_ids read are in the index as they are now: not read again below.
    std::unordered_set<std::string> read;
    auto repaired = repair_ids(*changes, &read);
    if (!repaired) return fail(repaired.error());
    if (!repaired->empty() || !head->has_value()) {
        tree = snapshots.worktree_tree();
        if (!tree) return fail(tree.error());
        changes = snapshots.diff(*head, *tree);
        if (!changes) return fail(changes.error());
    }
    auto commit = snapshots.commit(*tree, head->has_value() ? "external" : "initial");
    if (!commit) return fail(commit.error());
    if (changes->empty()) {
        synced_mark_ = mark;
        return std::vector<Event>{};
    }
    const auto cid = commit->hex();
    std::vector<Event> out;
    for (const auto& c : *changes) {
        std::optional<std::string> id;
        if (read.contains(c.path)) {
            if (auto e = index.by_path(c.path)) id = e->id;
        } else {
            id = refreshed_id(c.path);
        }
        out.push_back(Event{events::now(), Actor::external(), c.op, std::nullopt, c.path, std::move(id), cid});
    }
    for (const auto& [path, id] : *repaired)
        out.push_back(Event{events::now(), Actor::app(), Op::AssignId, std::nullopt, path, id, cid});
    if (auto r = append_events(out); !r) return fail(r.error());
    synced_mark_ = mark;
    return out;
}

namespace {

// The front matter with `id` first, set to `fresh`, and the other keys as they were.
void set_id_first(doc::Doc& d, const std::string& fresh) {
    YAML::Node m(YAML::NodeType::Map);
    m.force_insert(std::string("id"), fresh);
    for (auto it = d.frontmatter.begin(); it != d.frontmatter.end(); ++it) {
        if (it->first.IsScalar() && it->first.Scalar() == "id") continue;
        m.force_insert(it->first, it->second);
    }
    d.frontmatter = m;
}

bool repairable(const std::string& path) { return path.ends_with(".md") && !layout::is_conventions_file(path); }

// Rewrites of files that get a fresh id, made durable together rather than one by one: opening
// a folder of notes for the first time gives every one of them an id. A file rewritten by
// someone else since it was read keeps that rewrite (the next sync repairs it), and a file that
// can't be written is left as it is and named in `unwritten`.
class IdWrites {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    IdWrites(const fs::path& root, index::Index& index, std::vector<std::string>& unwritten)
        : root_(root), index_(index), unwritten_(unwritten) {}
    Result<void> add(const std::string& rel, index::Parsed& parsed, const std::string& fresh) {
        // An empty file may be one being rewritten in place (truncated, not yet written again):
        // it gets its id once it has text.
        if (parsed.text.empty()) return {};
        set_id_first(parsed.doc, fresh);
        auto text = parsed.doc.render();
        if (!text) return fail(text.error());
        const auto size = parsed.text.size();
        const auto digest = std::hash<std::string_view>{}(parsed.text);
        auto still = [root = root_, size, digest](const fs::path& file) {
            auto now = common::read_below(root, file.lexically_relative(root).string(), kDocLimit);
            return now && now->size() == size && std::hash<std::string_view>{}(*now) == digest;
        };
        if (auto w = batch_.add(root_ / rel, *text, 0644, still); !w) {
            unwritten_.push_back(sentence(rel, w.error().error));
            return {};
        }
        pending_.emplace_back(rel, fresh);
        // Bounded, so that the bytes between a file's reading and its replacement stay few.
        if (batch_.size() >= kBatch) return commit();
        return {};
    }
    Result<void> commit() {
        auto r = batch_.commit();
        for (const auto& [rel, id] : pending_) index_.refresh(root_, rel);
        if (!r) {
            pending_.clear();
            return fail(Error::io(r.error().error, r.error().path));
        }
        for (std::size_t i = 0; i < r->size(); ++i) {
            const auto& d = (*r)[i];
            if (d.replaced)
                done_.push_back(std::move(pending_[i]));
            else if (d.error)
                unwritten_.push_back(sentence(pending_[i].first, d.error));
        }
        pending_.clear();
        return {};
    }
    // The files given a fresh id, with it, in the order added.
    Pairs& done() { return done_; }

private:
    static std::string sentence(const std::string& rel, const std::error_code& ec) {
        return rel + " could not be given an id: " + common::error_text(ec);
    }
    static constexpr std::size_t kBatch = 2048;
    const fs::path& root_;
    index::Index& index_;
    std::vector<std::string>& unwritten_;
    common::AtomicBatch batch_;
    Pairs pending_;
    Pairs done_;
};

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> Vault::repair_ids(const std::vector<Change>& changes) {
    return repair_ids(changes, nullptr);
}

Result<std::vector<std::pair<std::string, std::string>>> Vault::repair_ids(const std::vector<Change>& changes,
                                                                           std::unordered_set<std::string>* read) {
    // id -> how many indexed paths carry it, kept current as files are read.
    std::unordered_map<std::string, std::size_t> in_use;
    auto counted = [](const index::Entry* e) { return e && e->id && e->id->size() == 26; };
    for (const auto& [path, e] : index.entries())
        if (counted(&e)) ++in_use[*e.id];

    IdWrites writes(root, index, unwritten);
    for (const auto& c : changes) {
        if (c.op == Op::Delete || !repairable(c.path)) continue;
        auto parsed = index::read_markdown(root, c.path);
        if (!parsed) continue;
        if (auto old = index.by_path(c.path); counted(old)) --in_use[*old->id];
        auto id = parsed->entry.id;
        if (counted(&parsed->entry)) ++in_use[*id];
        index.put(parsed->entry);
        if (read) read->insert(c.path);
        // Kept when no other indexed file carries it.
        const bool keep = id && looks_like_ulid(*id) && in_use[*id] == 1;
        if (keep) continue;
        if (id && id->size() == 26) --in_use[*id];
        if (auto r = writes.add(c.path, *parsed, ids::new_id()); !r) return fail(r.error());
    }
    if (auto r = writes.commit(); !r) return fail(r.error());
    return std::move(writes.done());
}

Result<void> Vault::repair_all_ids() {
    // The first file in path order keeps an id; later ones carrying it get a fresh one, as do
    // files whose id is missing or not an id. The index tells which, so only those are read.
    std::unordered_map<std::string, bool> seen;
    std::vector<std::string> need;
    for (const auto& [path, e] : index.entries()) {
        if (!repairable(path)) continue;
        if (e.id && looks_like_ulid(*e.id) && seen.emplace(*e.id, true).second) continue;
        need.push_back(path);
    }
    if (need.empty()) return {};
    IdWrites writes(root, index, unwritten);
    for (const auto& path : need) {
        auto parsed = index::read_markdown(root, path);
        if (!parsed) continue;
        // Read again: the file may have changed since it was indexed.
        const auto& id = parsed->entry.id;
        if (id && looks_like_ulid(*id) && seen.emplace(*id, true).second) continue;
        if (auto r = writes.add(path, *parsed, ids::new_id()); !r) {
            index = index::Index::build(root);
            return fail(r.error());
        }
    }
    if (auto r = writes.commit(); !r) {
        index = index::Index::build(root);
        return fail(r.error());
    }
    const auto& repaired = writes.done();
    if (repaired.empty()) return {};
    auto tree = snapshots.worktree_tree();
    if (!tree) return fail(tree.error());
    auto commit = snapshots.commit(*tree, "app: repair ids");
    if (!commit) return fail(commit.error());
    std::vector<Event> evs;
    for (const auto& [path, id] : repaired)
        evs.push_back(Event{events::now(), Actor::app(), Op::AssignId, std::nullopt, path, id, commit->hex()});
    return append_events(evs);
}

Result<void> Vault::append_events(const std::vector<Event>& list) {
    if (auto r = events.append(list); !r) return r;
    for (const auto& e : list) {
        auto& slot = last_events[e.path];
        if (e.ts > slot) slot = e.ts;
    }
    return {};
}

}  // namespace vault_core::vault
