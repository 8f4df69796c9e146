#include "turn_store.hpp"
#include "vault_core/layout.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::vault {

namespace {

// Far more writes than one turn makes; past this the walk back gives up.
constexpr std::size_t kMaxWritesInTurn = 10000;

// The path of one of the application's own write commits ("app: <Op> <path>").
std::optional<std::string> app_write_path(std::string_view message) {
    constexpr std::string_view prefix = "app: ";
    if (!message.starts_with(prefix)) return std::nullopt;
    message.remove_prefix(prefix.size());
    for (auto op : {events::Op::Create, events::Op::Modify, events::Op::Delete}) {
        const std::string head = std::string(events::op_debug(op)) + " ";
        if (!message.starts_with(head)) continue;
        std::string rel(message.substr(head.size()));
        if (rel.empty() || !layout::is_tracked(rel)) return std::nullopt;
        return rel;
    }
    return std::nullopt;
}

}  // namespace

std::optional<OpenTurn> Vault::restore_turn() const {
    // Only where the application itself noted the turn's start: the marker in the vault is the
    // agent's to write.
    auto start = turn_store::read_start(snapshots);
    if (!start) return std::nullopt;
    // A turn with a record has ended, and is never recorded again.
    auto done = turn_store::read_record(snapshots, start->turn.turn);
    if (!done || *done) return std::nullopt;
    const ObjectId pre = start->pre_tree;
    const std::optional<ObjectId>& base = start->pre_commit;
    // The turn's tree must still be in the store for its changes to be measured against it.
    if (!snapshots.diff(pre, pre)) return std::nullopt;
    auto since = snapshots.commits_since(base, kMaxWritesInTurn);
    if (!since || !*since) return std::nullopt;

    // Without its last activity, nothing is known to be the turn's.
    OpenTurn turn{start->turn, pre, {}, turn_store::last_activity_ns(snapshots).value_or(0)};
    // Oldest first, so that the last write to a path is the one kept.
    for (auto it = (*since)->rbegin(); it != (*since)->rend(); ++it) {
        // Anything but the application's own writes (an undo, a compaction) means the store no
        // longer shows the turn as it ran.
        auto rel = app_write_path(it->message);
        if (!rel) return std::nullopt;
        auto bytes = snapshots.blob_at(it->tree, *rel);
        if (!bytes) return std::nullopt;
        if (!*bytes) {
            turn.app_writes[*rel] = std::nullopt;
            continue;
        }
        auto id = Snapshots::hash(**bytes);
        if (!id) return std::nullopt;
        turn.app_writes[*rel] = *id;
    }
    return turn;
}

}  // namespace vault_core::vault
