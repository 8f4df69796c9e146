#include <set>

#include <fmt/format.h>

#include "app_core/conversation.hpp"
#include "conversation_state.hpp"
#include "vault_core/events.hpp"
#include "vault_core/vault.hpp"

namespace app_core::conversation {

std::vector<StreamEntry> end_interrupted(vault_core::vault::Vault& vault, const StreamLog& log) {
    std::optional<std::string> recorded;
    std::vector<FileChange> changes;
    if (vault.open_turn) {
        recorded = vault.open_turn->turn.turn;
        if (auto summary = vault.end_turn({})) {
            for (const auto& ev : summary->events)
                if (ev.op != vault_core::events::Op::AssignId)
                    changes.push_back({ev.path, std::string(vault_core::events::op_name(ev.op))});
        } else {
            report(fmt::format("ending the interrupted turn failed: {}\n", summary.error().message()));
            recorded.reset();
        }
        // Opening left the ids of the other files for after the turn.
        if (auto r = vault.repair_all_ids(); !r) report(fmt::format("repairing ids failed: {}\n", r.error().message()));
    } else if (vault.interrupted) {
        // Where the turn began is unknown: its changes were taken in as outside edits.
        vault.drop_interrupted();
    }
    vault.interrupted.reset();

    // A request runs at a time and is the newest when its process ends: the latest month with
    // a request holds it, and its end would follow it.
    const auto months = log.months();
    if (months.empty()) return {};
    auto has_request = [](const std::vector<StreamEntry>& list) {
        for (const auto& e : list)
            if (std::holds_alternative<RequestEntry>(e)) return true;
        return false;
    };
    auto entries = log.entries_from(months.back().first);
    if (!has_request(entries) && months.size() > 1) entries = log.entries_from(months[months.size() - 2].first);

    std::set<std::string, std::less<>> ended;
    for (const auto& e : entries)
        if (const auto* t = std::get_if<TurnEndEntry>(&e)) ended.insert(t->turn);
    std::vector<StreamEntry> out;
    for (const auto& e : entries) {
        const auto* r = std::get_if<RequestEntry>(&e);
        if (!r || !r->turn || !ended.insert(*r->turn).second) continue;
        TurnEndEntry end;
        end.turn = *r->turn;
        end.ts = vault_core::events::now();
        end.outcome = harness::Outcome::Failed;
        end.message = std::string(kClosedMidRequest);
        if (recorded == r->turn) end.changes = changes;
        if (auto a = log.append(end); !a) report(fmt::format("stream log append failed: {}\n", a.error()));
        out.emplace_back(std::move(end));
    }
    return out;
}

}  // namespace app_core::conversation
