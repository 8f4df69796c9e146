#include "vault_core/vault.hpp"

#include <sys/stat.h>

#include <unordered_map>

#include "common/fs.hpp"
#include "common/utf8.hpp"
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
    auto text = common::read_file(state_path);
    if (!text) return fail(Error::io(text.error()));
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
    auto snaps = Snapshots::open(data_dir / "snapshots" / (state.vault_id + ".git"), root);
    if (!snaps) return fail(snaps.error());
    Vault v(root, std::move(state), std::move(*snaps));
    v.last_events = load_last_events(v.events);
    v.index = index::Index::build(root);
    // A turn left open keeps its changes out of the snapshots until it ends, so that they stay
    // the turn's (and undoable) rather than becoming external edits.
    if (auto marker = hooks::read_turn_marker(root)) {
        v.interrupted = TurnRef{marker->session, marker->turn};
        v.open_turn = v.restore_turn();
    }
    if (auto r = v.sync_external(); !r) return fail(r.error());
    if (!v.open_turn)
        if (auto r = v.repair_all_ids(); !r) return fail(r.error());
    return v;
}

std::optional<std::string> Vault::refreshed_id(const std::string& rel) {
    std::optional<std::string> noted;
    if (auto e = index.by_path(rel)) noted = e->id;
    index.refresh(root, rel);
    if (auto e = index.by_path(rel); e && e->id) return e->id;
    return noted;
}

Result<std::vector<Event>> Vault::sync_external() {
    if (open_turn) return std::vector<Event>{};
    // The agent's note appends may rewrite a notebook from the tool server's thread or another process.
    auto lock = lock_vault(root);
    auto head = snapshots.head_tree();
    if (!head) return fail(head.error());
    auto tree = snapshots.worktree_tree();
    if (!tree) return fail(tree.error());
    auto changes = snapshots.diff(*head, *tree);
    if (!changes) return fail(changes.error());
    auto repaired = repair_ids(*changes);
    if (!repaired) return fail(repaired.error());
    if (!repaired->empty()) {
        tree = snapshots.worktree_tree();
        if (!tree) return fail(tree.error());
        changes = snapshots.diff(*head, *tree);
        if (!changes) return fail(changes.error());
    }
    auto commit = snapshots.commit(*tree, head->has_value() ? "external" : "initial");
    if (!commit) return fail(commit.error());
    if (changes->empty()) return std::vector<Event>{};
    const auto cid = commit->hex();
    std::vector<Event> out;
    for (const auto& c : *changes)
        out.push_back(Event{events::now(), Actor::external(), c.op, std::nullopt, c.path, refreshed_id(c.path), cid});
    for (const auto& [path, id] : *repaired)
        out.push_back(Event{events::now(), Actor::app(), Op::AssignId, std::nullopt, path, id, cid});
    if (auto r = append_events(out); !r) return fail(r.error());
    return out;
}

Result<std::vector<std::pair<std::string, std::string>>> Vault::repair_ids(const std::vector<Change>& changes) {
    // id -> how many indexed paths carry it, kept current as files are refreshed.
    std::unordered_map<std::string, std::size_t> in_use;
    for (const auto& [path, e] : index.entries())
        if (e.id && e.id->size() == 26) ++in_use[*e.id];
    auto refresh = [&](const std::string& rel) {
        if (auto e = index.by_path(rel); e && e->id && e->id->size() == 26) --in_use[*e->id];
        index.refresh(root, rel);
        if (auto e = index.by_path(rel); e && e->id && e->id->size() == 26) ++in_use[*e->id];
    };

    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : changes) {
        if (c.op == Op::Delete || !c.path.ends_with(".md") || layout::is_conventions_file(c.path)) continue;
        auto file = root / c.path;
        auto bytes = common::read_file(file);
        if (!bytes || !common::utf8::valid(*bytes)) continue;
        auto d = doc::Doc::parse(*bytes);
        if (!d) continue;
        auto id = d->get_str("id");
        bool keep = false;
        if (id && looks_like_ulid(*id)) {
            std::size_t others = in_use.contains(*id) ? in_use[*id] : 0;
            auto own = index.by_path(c.path);
            if (own && own->id == id) --others;
            keep = others == 0;
        }
        if (!keep) {
            auto fresh = ids::new_id();
            YAML::Node m(YAML::NodeType::Map);
            m.force_insert(std::string("id"), fresh);
            for (auto it = d->frontmatter.begin(); it != d->frontmatter.end(); ++it) {
                if (it->first.IsScalar() && it->first.Scalar() == "id") continue;
                m.force_insert(it->first, it->second);
            }
            d->frontmatter = m;
            auto text = d->render();
            if (!text) return fail(text.error());
            if (auto w = common::atomic_write(file, *text); !w) return fail(Error::io(w.error(), file));
            out.emplace_back(c.path, fresh);
        }
        refresh(c.path);
    }
    return out;
}

Result<void> Vault::repair_all_ids() {
    std::vector<Change> changes;
    for (const auto& [path, e] : index.entries()) changes.push_back(Change{path, Op::Modify});
    index::Index taken = std::move(index);
    index = index::Index();
    auto repaired = repair_ids(changes);
    if (!repaired) {
        index = index::Index::build(root);
        return fail(repaired.error());
    }
    Result<void> result;
    if (!repaired->empty()) {
        auto tree = snapshots.worktree_tree();
        if (!tree) return fail(tree.error());
        auto commit = snapshots.commit(*tree, "app: repair ids");
        if (!commit) return fail(commit.error());
        std::vector<Event> evs;
        for (const auto& [path, id] : *repaired)
            evs.push_back(Event{events::now(), Actor::app(), Op::AssignId, std::nullopt, path, id, commit->hex()});
        result = append_events(evs);
    }
    index = index::Index::build(root);
    return result;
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
