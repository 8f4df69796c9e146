#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "common/fs.hpp"
#include "common/nofollow.hpp"
#include "common/read_below.hpp"
#include "turn_store.hpp"
#include "vault_core/hooks.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/layout.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::vault {

namespace fs = std::filesystem;
using common::ojson;
using events::Actor;
using events::Event;
using events::Op;
using events::Via;

ojson to_json(const TurnRecord& r) {
    ojson j;
    j["turn"] = ojson{{"session", r.turn.session}, {"turn", r.turn.turn}};
    j["pre_tree"] = r.pre_tree;
    j["post_tree"] = r.post_tree;
    j["paths"] = r.paths;
    ojson b = ojson::object();
    for (const auto& [k, v] : r.baselines) b[k] = v ? ojson(*v) : ojson(nullptr);
    j["baselines"] = b;
    j["undone"] = r.undone;
    return j;
}

std::optional<TurnRecord> turn_record_from_json(const ojson& j) {
    if (!j.is_object()) return std::nullopt;
    auto get = [&](const char* k) { return j.find(k); };
    auto turn = get("turn"), pre = get("pre_tree"), post = get("post_tree"), paths = get("paths"),
         undone = get("undone");
    if (turn == j.end() || !turn->is_object() || pre == j.end() || !pre->is_string() || post == j.end() ||
        !post->is_string() || paths == j.end() || !paths->is_array() || undone == j.end() || !undone->is_boolean())
        return std::nullopt;
    auto s = turn->find("session"), t = turn->find("turn");
    if (s == turn->end() || !s->is_string() || t == turn->end() || !t->is_string()) return std::nullopt;
    TurnRecord r;
    r.turn = {s->get<std::string>(), t->get<std::string>()};
    r.pre_tree = pre->get<std::string>();
    r.post_tree = post->get<std::string>();
    for (const auto& p : *paths) {
        if (!p.is_string()) return std::nullopt;
        r.paths.push_back(p.get<std::string>());
    }
    if (auto b = get("baselines"); b != j.end() && !b->is_null()) {
        if (!b->is_object()) return std::nullopt;
        for (auto it = b->begin(); it != b->end(); ++it) {
            if (it->is_null())
                r.baselines[it.key()] = std::nullopt;
            else if (it->is_string())
                r.baselines[it.key()] = it->get<std::string>();
            else
                return std::nullopt;
        }
    }
    r.undone = undone->get<bool>();
    return r;
}

namespace {

// The turn id as a file or record name: letters, digits and '-' kept, any other character '_'.
std::string safe_name(std::string_view turn) {
    std::string name;
    for (std::size_t i = 0; i < turn.size();) {
        unsigned char c = static_cast<unsigned char>(turn[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        bool keep = n == 1 && (std::isalnum(c) || c == '-');
        name += keep ? static_cast<char>(c) : '_';
        i += n;
    }
    return name;
}

std::optional<ObjectId> oid_at(const ojson& j, const char* key) {
    auto v = j.find(key);
    if (v == j.end() || !v->is_string()) return std::nullopt;
    return ObjectId::from_hex(v->get<std::string>());
}

}  // namespace

namespace turn_store {

std::string start_text(const Start& start) {
    ojson j;
    j["session"] = start.turn.session;
    j["turn"] = start.turn.turn;
    j["pre_tree"] = start.pre_tree.hex();
    if (start.pre_commit) j["pre_commit"] = start.pre_commit->hex();
    return j.dump();
}

std::optional<Start> read_start(const Snapshots& store) {
    auto text = store.record(kOpenTurn);
    if (!text || !*text) return std::nullopt;
    auto j = common::parse_ordered(**text);
    if (!j || !j->is_object()) return std::nullopt;
    auto s = j->find("session"), t = j->find("turn");
    auto pre = oid_at(*j, "pre_tree");
    if (s == j->end() || !s->is_string() || t == j->end() || !t->is_string() || !pre) return std::nullopt;
    Start start{{s->get<std::string>(), t->get<std::string>()}, *pre, std::nullopt};
    if (j->contains("pre_commit")) {
        start.pre_commit = oid_at(*j, "pre_commit");
        if (!start.pre_commit) return std::nullopt;
    }
    return start;
}

std::string record_name(std::string_view turn) {
    auto name = safe_name(turn);
    return "turns/" + (name.empty() ? std::string("_") : name);
}

Result<void> put_record(const Snapshots& store, const TurnRecord& record) {
    std::string text;
    try {
        text = to_json(record).dump(2);
    } catch (const std::exception& e) {
        return fail(Error::json(e.what()));
    }
    return store.put_record(record_name(record.turn.turn), text);
}

Result<std::optional<TurnRecord>> read_record(const Snapshots& store, std::string_view turn) {
    auto text = store.record(record_name(turn));
    if (!text) return fail(text.error());
    if (!*text) return std::optional<TurnRecord>();
    auto j = common::parse_ordered(**text);
    auto rec = j ? turn_record_from_json(*j) : std::nullopt;
    if (!rec) return fail(Error::json("the stored record of turn " + std::string(turn) + " is damaged"));
    // Two ids can share a name ("a/b" and "a_b"): the record is only the one it names.
    if (rec->turn.turn != turn) return std::optional<TurnRecord>();
    return rec;
}

fs::path activity_file(const Snapshots& store) { return store.repo_path() / "turn-activity"; }

std::optional<std::int64_t> last_activity_ns(const Snapshots& store) {
    struct stat st {};
    if (::lstat(activity_file(store).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace turn_store

fs::path Vault::turn_path(std::string_view turn) const {
    return root / ".vault" / "turns" / (safe_name(turn) + ".json");
}

Result<void> Vault::save_turn(const TurnRecord& record) const {
    std::string text;
    try {
        text = to_json(record).dump(2);
    } catch (const std::exception& e) {
        return fail(Error::json(e.what()));
    }
    auto p = turn_path(record.turn.turn);
    // Written inside the records' folder opened without following a link at any step, under a
    // name no one had before: a link the agent put at `.vault/turns` or beside the record never
    // takes it out of the vault.
    auto base = common::nofollow::open_root(root);
    if (!base) return fail(Error::io(base.error(), root));
    auto folder = common::nofollow::open_parent(base->get(), p.lexically_relative(root).generic_string(), true);
    if (!folder) return fail(Error::io(folder.error(), p));
    const int dir = folder->dir.get();
    const std::string tmp = "." + folder->name + "." + ids::new_id() + ".tmp";
    common::nofollow::Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return fail(Error::io(std::error_code(errno, std::generic_category()), p));
    const bool written = common::write_all(fd.get(), text) && ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0 &&
                         ::renameat(dir, tmp.c_str(), dir, folder->name.c_str()) == 0;
    if (!written) {
        const std::error_code ec(errno, std::generic_category());
        ::unlinkat(dir, tmp.c_str(), 0);
        return fail(Error::io(ec, p));
    }
    return {};
}

Result<std::vector<Event>> Vault::begin_turn(const TurnRef& turn) {
    if (open_turn) return fail(Error::turn_already_open(open_turn->turn.turn));
    // Nothing changed outside since the last sync, as the watcher vouches: nothing to record.
    const bool unchanged = watcher_ && synced_mark_ && watcher_->unchanged_since(*synced_mark_);
    auto synced = unchanged ? Result<std::vector<Event>>(std::vector<Event>{}) : sync_external();
    if (!synced) return fail(synced.error());
    auto head = snapshots.head_tree();
    if (!head) return fail(head.error());
    ObjectId pre;
    if (*head) {
        pre = **head;
    } else {
        auto t = snapshots.worktree_tree();
        if (!t) return fail(t.error());
        pre = *t;
    }
    // Where the turn began is kept in the store, so that a turn whose process ended can still be
    // recorded when the vault opens again; the marker's copy is for the agent's hook only.
    auto head_commit = snapshots.head();
    if (!head_commit) return fail(head_commit.error());
    if (auto r = snapshots.put_record(turn_store::kOpenTurn, turn_store::start_text({turn, pre, *head_commit})); !r)
        return fail(r.error());
    // No turn opens unless all of it is in place: a start left behind would be restored later.
    auto undo_start = [&](Error e) {
        (void)snapshots.drop_record(turn_store::kOpenTurn);
        return fail(std::move(e));
    };
    // Only its time counts, so it is made without waiting on the disk: lost in a power cut, the
    // recovered turn claims nothing and its changes are taken in as outside edits.
    const auto activity = turn_store::activity_file(snapshots);
    const int afd = ::open(activity.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (afd < 0) return undo_start(Error::io(std::error_code(errno, std::generic_category()), activity));
    ::futimens(afd, nullptr);
    ::close(afd);
    if (auto r = hooks::write_turn_marker(root, turn, hooks::TurnStart{pre, *head_commit}); !r)
        return undo_start(r.error());
    open_turn = OpenTurn{turn, pre, {}, std::nullopt};
    return synced;
}

void Vault::note_turn_activity() const {
    if (!open_turn) return;
    (void)::utimensat(AT_FDCWD, turn_store::activity_file(snapshots).c_str(), nullptr, 0);
}

void Vault::drop_interrupted() {
    hooks::clear_turn_marker(root);
    // Left behind, it would only be found again at the next open and dropped then.
    (void)snapshots.drop_record(turn_store::kOpenTurn);
    interrupted.reset();
}

bool Vault::is_app_write(const OpenTurn& turn, const Change& change) const {
    auto it = turn.app_writes.find(change.path);
    if (it == turn.app_writes.end()) return false;
    auto bytes = common::read_below(root, change.path, kDocLimit);
    if (!bytes) return !it->second.has_value() && bytes.error().kind == common::ReadRefusal::Kind::Missing;
    auto h = Snapshots::hash(*bytes);
    if (!h) return !it->second.has_value();
    return it->second && *it->second == *h;
}

namespace {

// The rel path a tool call named, or nothing when it lies outside the vault.
std::optional<std::string> call_rel_path(const fs::path& root, const std::string& p) {
    if (p.empty()) return std::nullopt;
    if (p.front() != '/') {
        std::string_view s = p;
        while (s.starts_with("./")) s.remove_prefix(2);
        std::string out(s);
        for (auto& c : out)
            if (c == '\\') c = '/';
        return out;
    }
    fs::path abs(p);
    if (auto r = layout::rel_path(root, abs)) return r;
    if (!abs.has_filename()) return std::nullopt;
    std::error_code ec;
    auto parent = fs::canonical(abs.parent_path(), ec);
    if (ec) return std::nullopt;
    return layout::rel_path(root, parent / abs.filename());
}

struct Attribution {
    Via via = Via::Unknown;
    std::optional<std::string> tool_use_id;
};

Attribution attribute(const fs::path& root, const std::vector<ToolCall>& calls, const std::string& path) {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (!it->path) continue;
        auto rel = call_rel_path(root, *it->path);
        if (!rel || *rel != path) continue;
        Via via = it->name == "Write"                                                             ? Via::Write
                  : (it->name == "Edit" || it->name == "MultiEdit" || it->name == "NotebookEdit") ? Via::Edit
                                                                                                  : Via::Unknown;
        return {via, it->id};
    }
    auto slash = path.rfind('/');
    std::string_view file =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->name != "Bash" || !it->command) continue;
        if (it->command->find(path) != std::string::npos || it->command->find(file) != std::string::npos)
            return {Via::Bash, it->id};
    }
    return {};
}

// Whether the file at `rel` (for a deletion, the folder it was in) changed status after
// `until_ns`; what can't be looked at counts as changed later.
bool changed_after(const fs::path& root, const Change& change, std::int64_t until_ns) {
    fs::path p = root / change.path;
    if (change.op == Op::Delete) {
        // The nearest folder still there took the deletion.
        p = p.parent_path();
        std::error_code ec;
        while (p != root && !fs::is_directory(fs::symlink_status(p, ec))) p = p.parent_path();
    }
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return true;
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec > until_ns;
}

}  // namespace

Result<TurnSummary> Vault::end_turn(const std::vector<ToolCall>& calls) {
    if (!open_turn) return fail(Error::no_open_turn());
    OpenTurn turn = std::move(*open_turn);
    open_turn.reset();
    hooks::clear_turn_marker(root);
    // Left behind, it names a turn that has a record, and is never restored.
    (void)snapshots.drop_record(turn_store::kOpenTurn);
    // As for a sync: the commit below holds the folder as it was when the mark was read, or later.
    const auto mark = watcher_ ? watcher_->mark() : std::nullopt;
    synced_mark_.reset();

    auto first = snapshots.worktree_tree();
    if (!first) return fail(first.error());
    auto diff = snapshots.diff(turn.pre_tree, *first);
    if (!diff) return fail(diff.error());
    std::vector<Change> changes;
    // A restored turn claims only what changed while it was seen at work: a later change was
    // made after its process ended, by someone else.
    std::vector<Change> outside;
    for (auto& c : *diff) {
        if (is_app_write(turn, c)) continue;
        if (turn.active_until_ns && changed_after(root, c, *turn.active_until_ns))
            outside.push_back(std::move(c));
        else
            changes.push_back(std::move(c));
    }
    for (auto& c : changes) {
        auto it = turn.app_writes.find(c.path);
        if (it == turn.app_writes.end()) continue;
        std::error_code ec;
        if (!it->second)
            c.op = Op::Create;
        else
            c.op = fs::exists(fs::symlink_status(root / c.path, ec)) ? Op::Modify : Op::Delete;
    }
    std::vector<Change> all = changes;
    all.insert(all.end(), outside.begin(), outside.end());
    auto repaired = repair_ids(all);
    if (!repaired) return fail(repaired.error());
    auto post = snapshots.worktree_tree();
    if (!post) return fail(post.error());
    auto commit = snapshots.commit(*post, "turn " + turn.turn.turn + " (" + turn.turn.session + ")");
    if (!commit) return fail(commit.error());
    synced_mark_ = mark;
    const auto cid = commit->hex();

    TurnSummary summary;
    for (const auto& c : changes) {
        auto id = refreshed_id(c.path);
        auto a = attribute(root, calls, c.path);
        summary.events.push_back(
            change_event(c, Actor::agent(turn.turn.session, turn.turn.turn, a.tool_use_id), a.via, id, cid));
    }
    for (const auto& [path, id] : *repaired)
        summary.events.push_back(Event{events::now(), Actor::app(), Op::AssignId, std::nullopt, path, id, cid});
    // Outside edits are logged as such, and are not the turn's.
    std::vector<Event> logged = summary.events;
    for (const auto& c : outside)
        logged.push_back(
            Event{events::now(), Actor::external(), c.op, std::nullopt, c.path, refreshed_id(c.path), cid});
    if (auto r = append_events(logged); !r) return fail(r.error());

    TurnRecord rec;
    rec.turn = turn.turn;
    rec.pre_tree = turn.pre_tree.hex();
    rec.post_tree = post->hex();
    for (const auto& c : changes) {
        rec.paths.push_back(c.path);
        if (auto it = turn.app_writes.find(c.path); it != turn.app_writes.end())
            rec.baselines[c.path] = it->second ? std::optional<std::string>(it->second->hex()) : std::nullopt;
    }
    // The store's record is the one undo acts on; the vault's copy is for reading.
    if (auto r = turn_store::put_record(snapshots, rec); !r) return fail(r.error());
    if (auto r = save_turn(rec); !r) return fail(r.error());
    summary.commit = cid;
    return summary;
}

}  // namespace vault_core::vault
