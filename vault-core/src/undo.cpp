/*
 * Puts the files of a finished turn back as they were before it, and drops turn history older than
 * a given month. Both operations refuse while a turn is open and begin with sync_external. Undo
 * first compares each path with the tree the turn ended on, writes only when they all match, then
 * commits, logs events and marks the record undone. Pruning goes through the vault's copies, the
 * store's records and the event log in turn, then compacts the store around what the kept records
 * refer to.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "common/fs.hpp"
#include "common/nofollow.hpp"
#include "common/read_below.hpp"
#include "turn_store.hpp"
#include "vault_core/guard.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::vault {

namespace fs = std::filesystem;
using events::Event;
using events::Op;

namespace {

// The current bytes of a record's path, read without following a link; nothing when the file
// is absent or can't be read (a link, FIFO or oversized file compares as changed).
std::optional<std::string> current_bytes(const fs::path& root, const std::string& rel) {
    auto b = common::read_below(root, rel, kDocLimit);
    if (!b) return std::nullopt;
    return *b;
}

Result<ObjectId> parse_oid(const std::string& hex) {
    auto id = ObjectId::from_hex(hex);
    if (!id) return fail(Error::git("invalid object id: " + hex));
    return *id;
}

// Whether the turn was made before `month` ("YYYY-MM"); a turn id without a time is kept.
bool before(const std::string& turn, std::string_view month) {
    // The date comes from the turn id itself, in milliseconds, and is read as UTC, so the
    // machine's time zone doesn't move a turn into another month.
    auto ms = ids::id_time_ms(turn);
    if (!ms) return false;
    std::time_t secs = static_cast<std::time_t>(*ms / 1000);
    std::tm tm{};
    if (!::gmtime_r(&secs, &tm)) return false;
    char ym[32];
    // Zero padding makes string order the same as date order: tm_year 124 and tm_mon 8 give
    // "2024-09", which sorts below "2024-10". A turn made in `month` itself is not before it.
    std::snprintf(ym, sizeof ym, "%04d-%02d", tm.tm_year + 1900, tm.tm_mon + 1);
    return std::string_view(ym) < month;
}

}  // namespace

Result<UndoOutcome> Vault::undo_turn(std::string_view turn, const events::Actor& actor) {
    if (open_turn) return fail(Error::turn_already_open(open_turn->turn.turn));
    // Commits outside edits as a snapshot of their own, so that they don't end up in the undo's
    // commit.
    if (auto r = sync_external(); !r) return fail(r.error());
    // Only the store's record says what the turn changed: the vault's copy is the agent's to
    // rewrite.
    auto stored = turn_store::read_record(snapshots, turn);
    if (!stored) return fail(stored.error());
    if (!*stored) return UndoOutcome{UndoOutcome::Kind::NotRecorded, {}, {}};
    auto rec = std::move(*stored);
    if (rec->undone) return UndoOutcome{UndoOutcome::Kind::AlreadyUndone, {}, {}};
    if (rec->paths.empty()) return UndoOutcome{UndoOutcome::Kind::NothingToUndo, {}, {}};
    auto pre = parse_oid(rec->pre_tree);
    if (!pre) return fail(pre.error());
    auto post = parse_oid(rec->post_tree);
    if (!post) return fail(post.error());

    // Every path must be a plain rel path reached without a symbolic link, and unchanged since
    // the turn; otherwise nothing is written anywhere.
    std::vector<std::string> conflicts;
    std::vector<fs::path> targets;
    for (const auto& p : rec->paths) {
        auto target = guard::check(root, p);
        if (!target) {
            conflicts.push_back(p);
            targets.emplace_back();
            continue;
        }
        auto now = current_bytes(root, p);
        // No value here means the path wasn't in the tree after the turn, as when the turn deleted
        // it; the file must then still be absent to count as unchanged.
        auto then = snapshots.blob_at(*post, p);
        if (!then) return fail(then.error());
        if (now.has_value() != then->has_value() || (now && *now != **then)) conflicts.push_back(p);
        targets.push_back(*target);
    }
    if (!conflicts.empty()) return UndoOutcome{UndoOutcome::Kind::Conflicts, {}, conflicts};

    for (std::size_t i = 0; i < rec->paths.size(); ++i) {
        const auto& p = rec->paths[i];
        std::optional<std::string> content;
        // A baseline wins over the tree from before the turn. An entry without a value leaves
        // `content` empty, so the file is removed below.
        if (auto b = rec->baselines.find(p); b != rec->baselines.end()) {
            if (b->second) {
                auto id = parse_oid(*b->second);
                if (!id) return fail(id.error());
                auto bytes = snapshots.blob(*id);
                if (!bytes) return fail(bytes.error());
                content = std::move(*bytes);
            }
        } else {
            // Nothing at this path before the turn means the turn created the file, and undoing it
            // is a removal.
            auto bytes = snapshots.blob_at(*pre, p);
            if (!bytes) return fail(bytes.error());
            content = std::move(*bytes);
        }
        // Checked again right before writing: a folder may have been swapped for a link meanwhile.
        auto target = guard::check(root, p);
        if (!target) return fail(target.error());
        if (content) {
            // The folder may have gone along with a file the turn deleted.
            if (auto r = guard::make_parents(root, p); !r) return fail(r.error());
            if (auto r = common::atomic_write(*target, *content); !r) return fail(Error::io(r.error(), *target));
        } else if (::unlink(target->c_str()) != 0) {
            return fail(Error::io(std::error_code(errno, std::generic_category()), *target));
        }
    }

    // Taken after every write, so that the next sync finds the restored files already in the
    // snapshot and doesn't report them as external edits.
    auto tree = snapshots.worktree_tree();
    if (!tree) return fail(tree.error());
    auto commit = snapshots.commit(*tree, "undo turn " + std::string(turn));
    if (!commit) return fail(commit.error());
    std::vector<Event> evs;
    // For a file the undo removed, refreshed_id falls back on the id the index held before.
    for (const auto& p : rec->paths)
        evs.push_back(Event{events::now(), actor, Op::Undo, std::nullopt, p, refreshed_id(p), commit->hex()});
    if (auto r = append_events(evs); !r) return fail(r.error());
    rec->undone = true;
    // The store's record goes first because undo_turn reads that one: if saving the vault's copy
    // then fails, a second call still answers AlreadyUndone.
    if (auto r = turn_store::put_record(snapshots, *rec); !r) return fail(r.error());
    if (auto r = save_turn(*rec); !r) return fail(r.error());
    return UndoOutcome{UndoOutcome::Kind::Done, std::move(evs), {}};
}

Result<void> Vault::prune_before(std::string_view month) {
    if (open_turn) return fail(Error::turn_already_open(open_turn->turn.turn));
    if (auto r = sync_external(); !r) return fail(r.error());
    std::vector<TurnRecord> kept;
    // The copies in the vault are removed inside their folder opened without following a link:
    // a link the agent put at `.vault/turns` leads no removal outside the vault.
    auto base = common::nofollow::open_root(root);
    if (!base) return fail(Error::io(base.error(), root));
    auto dir = common::nofollow::open_beneath(base->get(), ".vault/turns", O_RDONLY | O_DIRECTORY);
    if (dir) {
        std::vector<std::string> files;
        // closedir closes the descriptor it was given, hence the duplicate: `dir` is still needed
        // for unlinkat. Names are collected first so that nothing is removed while the folder is
        // being read.
        if (DIR* d = ::fdopendir(::dup(dir->get()))) {
            while (const dirent* e = ::readdir(d))
                if (e->d_type != DT_DIR) files.emplace_back(e->d_name);
            ::closedir(d);
        }
        for (const auto& name : files) {
            auto text = common::read_below(root, ".vault/turns/" + name, kDocLimit);
            // A file that can't be read or parsed as a turn record stays where it is.
            if (!text) continue;
            auto j = common::parse_ordered(*text);
            if (!j) continue;
            auto rec = turn_record_from_json(*j);
            if (!rec) continue;
            if (before(rec->turn.turn, month) && ::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT)
                return fail(Error::io(std::error_code(errno, std::generic_category()), root / ".vault/turns" / name));
        }
    } else if (dir.error() != std::errc::no_such_file_or_directory && dir.error() != common::nofollow::Refusal::link) {
        // A missing folder or a link only means there are no copies to remove here; another error
        // stops before any store record is dropped.
        return fail(Error::io(dir.error(), root / ".vault/turns"));
    }
    // What the store keeps follows its own records.
    auto names = snapshots.record_names("turns");
    if (!names) return fail(names.error());
    for (const auto& name : *names) {
        auto text = snapshots.record(name);
        if (!text) return fail(text.error());
        auto j = *text ? common::parse_ordered(**text) : std::nullopt;
        auto rec = j ? turn_record_from_json(*j) : std::nullopt;
        // Unlike the vault's copies, a store record that doesn't parse is dropped along with the
        // old ones.
        if (rec && !before(rec->turn.turn, month)) {
            kept.push_back(std::move(*rec));
        } else if (auto r = snapshots.drop_record(name); !r) {
            return r;
        }
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.turn.turn < b.turn.turn; });
    std::vector<ObjectId> trees, blobs;
    for (const auto& r : kept) {
        for (const auto* hex : {&r.pre_tree, &r.post_tree}) {
            // A malformed id in a kept record ends the pruning before compaction, rather than
            // leaving its tree off the list.
            auto id = parse_oid(*hex);
            if (!id) return fail(id.error());
            trees.push_back(*id);
        }
        for (const auto& [k, v] : r.baselines) {
            // No value means the file was absent, so there is no blob to keep.
            if (!v) continue;
            auto id = parse_oid(*v);
            if (!id) return fail(id.error());
            blobs.push_back(*id);
        }
    }
    if (auto r = events.retain(month); !r) return r;
    // Rebuilt from the shortened log, since append_events only adds or raises times and would
    // never forget a path.
    last_events = load_last_events(events);
    // Comes last, when the lists are complete: undo_turn reads these trees and blobs to restore a
    // kept turn.
    return snapshots.compact(trees, blobs);
}

}  // namespace vault_core::vault
