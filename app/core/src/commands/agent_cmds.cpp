// The agent and model commands: which agent is selected, its status, switching agents, the
// model list and the model choice.
#include "app_core/agent_selection.hpp"
#include "app_core/session.hpp"
#include "bodies.hpp"

namespace app_core::commands::bodies {

namespace {

// Turning the status into JSON can fail too, so a status that was read correctly may still end in
// an error answer.
Answer status_json(const harness::HarnessStatus& status) {
    auto j = harness::to_json(status);
    if (!j) return std::unexpected(j.error());
    return *j;
}

}  // namespace

// A missing or null "harness" is allowed and goes on as an empty optional; a value that names no
// agent is refused before the session is asked.
Answer harness_status(Context& ctx, const Invocation&, Args& args) {
    auto agent = args.optional_agent("harness");
    if (!args.ok()) return std::unexpected(args.error());
    auto status = session::harness_status(ctx.app, ctx.state, agent);
    if (!status) return std::unexpected(status.error());
    return status_json(*status);
}

// A fixed list, Claude first and then Mistral, built without looking at settings or state.
Answer harnesses(Context&, const Invocation&, Args&) {
    return common::ojson::array(
        {to_json(harness_info(harness::HarnessId::Claude)), to_json(harness_info(harness::HarnessId::Mistral))});
}

// Loads the settings on each call; when they name no agent, the answer is Claude.
Answer current_harness(Context& ctx, const Invocation&, Args&) {
    return to_json(harness_info(session::load_settings(*ctx.app).harness.value_or(harness::HarnessId::Claude)));
}

Answer set_harness(Context& ctx, const Invocation&, Args& args) {
    auto agent = args.agent("harness");
    // This check must come before the switch: after a refusal args.agent returns Claude as a
    // filler, which would otherwise be selected.
    if (!args.ok()) return std::unexpected(args.error());
    auto status = session::set_harness(ctx.app, ctx.state, agent);
    if (!status) return std::unexpected(status.error());
    return status_json(*status);
}

Answer models(Context& ctx, const Invocation&, Args&) {
    const Models list = session::models(ctx.app);
    // Keeps a copy of the list in the shared state. If the lock can't be had, the copy is skipped
    // and the caller still gets the list.
    if (auto guard = ctx.state.models->lock()) **guard = list;
    return to_json(list);
}

// A missing or null "model" reaches the session as an empty optional, not as an error. Success has
// nothing to report and answers null.
Answer set_model(Context& ctx, const Invocation&, Args& args) {
    auto model = args.optional_text("model");
    if (!args.ok()) return std::unexpected(args.error());
    if (auto r = session::set_model(ctx.app, ctx.state, model); !r) return std::unexpected(r.error());
    return nullptr;
}

}  // namespace app_core::commands::bodies
