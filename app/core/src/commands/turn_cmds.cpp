// The turn commands: start a turn, see whether one runs, stop it, undo a finished one and
// drop the live agent session.
#include <cstdio>

#include "app_core/agent_selection.hpp"
#include "app_core/session.hpp"
#include "bodies.hpp"
#include "common/process.hpp"

namespace app_core::commands::bodies {

namespace {

using session::Session;

constexpr std::string_view kNotReady = "The agent isn\u2019t ready yet. Check its status at the top, then try again.";
constexpr std::string_view kNoBinary = "the agent\u2019s binary was not found";

// The selected agent's status: the stored one when it is usable, else a fresh detection. The
// detection runs outside the status lock, and its result is not stored: the stored status is
// what the agent choice and the status check last found.
std::expected<harness::HarnessStatus, std::string> usable_status(Context& ctx, harness::HarnessId agent) {
    std::optional<harness::HarnessStatus> stored;
    {
        auto guard = ctx.state.status->lock();
        if (!guard) return std::unexpected(guard.error());
        if (**guard && (**guard)->id == agent && !(**guard)->problem) stored = **guard;
    }
    const harness::HarnessStatus status =
        stored ? std::move(*stored)
               : harness::detect(agent, std::filesystem::path(common::getenv_str("HOME").value_or(std::string())));
    if (status.problem) return std::unexpected(std::string(kNotReady));
    if (!status.binary) return std::unexpected(std::string(kNoBinary));
    return status;
}

Answer events_out(Context& ctx, const std::vector<UiEvent>& events, common::ojson answer) {
    session::emit_stream(*ctx.app, events);
    return answer;
}

}  // namespace

Answer ask(Context& ctx, const Invocation&, Args& args) {
    auto text = args.text("text");
    auto topic = args.optional_text("topic");
    if (!args.ok()) return std::unexpected(args.error());
    const auto agent = session::load_settings(*ctx.app).harness.value_or(harness::HarnessId::Claude);
    auto status = usable_status(ctx, agent);
    if (!status) return std::unexpected(status.error());

    std::optional<ConversationUpdates> updates;
    std::uint64_t generation = 0;
    common::ojson request;
    {
        auto guard = ctx.state.session->lock();
        if (!guard) return std::unexpected(guard.error());
        if (!**guard) return std::unexpected(std::string(kNoVault));
        Session& s = ***guard;
        if (auto r = session::ensure_conversation(ctx.app, s, agent, *status->binary); !r)
            return std::unexpected(r.error());
        auto asked = s.conversation->ask(s.vault, text, topic);
        if (!asked) return std::unexpected(asked.error());
        generation = s.generation;
        // Still under the lock: every event of the turn, which the pump emits under it, follows.
        session::emit_stream(*ctx.app, {BusyEvent{s.conversation->active_turn()}});
        updates = std::move(asked->updates);
        request = to_json(StreamEntry(asked->request));
    }
    if (updates) session::spawn_pump(ctx.app, ctx.state.session, generation, std::move(*updates));
    return request;
}

Answer busy_turn(Context& ctx, const Invocation&, Args&) {
    auto guard = ctx.state.session->lock();
    if (!guard) return std::unexpected(guard.error());
    if (!**guard || !(**guard)->conversation) return nullptr;
    auto turn = (**guard)->conversation->active_turn();
    if (!turn) return nullptr;
    return *turn;
}

Answer cancel_turn(Context& ctx, const Invocation&, Args&) {
    auto guard = ctx.state.session->lock();
    if (!guard) return std::unexpected(guard.error());
    if (!**guard || !(**guard)->conversation) return nullptr;
    if (auto r = (**guard)->conversation->cancel(); !r) return std::unexpected(r.error());
    return nullptr;
}

Answer undo_turn(Context& ctx, const Invocation&, Args& args) {
    auto turn = args.text("turn");
    if (!args.ok()) return std::unexpected(args.error());
    auto undone = with_vault(*ctx.state.session, [&](Session& s) -> std::expected<Undone, std::string> {
        if (s.conversation) return s.conversation->undo(s.vault, turn);
        return conversation::undo_turn(s.vault, StreamLog(s.vault.root), turn);
    });
    if (!undone) return std::unexpected(undone.error());
    common::ojson conflicts = common::ojson::array();
    for (const auto& p : undone->conflicts) conflicts.push_back(p);
    return events_out(ctx, undone->events, std::move(conflicts));
}

Answer restart_session(Context& ctx, const Invocation&, Args&) {
    if (auto r = session::restart_session(ctx.state); !r) return std::unexpected(r.error());
    return nullptr;
}

}  // namespace app_core::commands::bodies
