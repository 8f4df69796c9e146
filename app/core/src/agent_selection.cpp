/*
 * Switches the agent and its model, reports an agent's status and waits for a sign-in process to
 * end. The choices live in the settings file, while the open session, the last detected status and
 * the sign-in child each sit behind a lock of their own. Both setters save the choice first and
 * then bring the open session into line with it. A settings change can run while the session lock
 * is held, so the functions passed to `update_settings` must not take that lock themselves.
 */
#include "app_core/agent_selection.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "app_core/harness_files.hpp"
#include "common/fs.hpp"
#include "common/process.hpp"
#include "harness/vibe/detect.hpp"

namespace fs = std::filesystem;

namespace app_core::session {
namespace {

fs::path home_or_empty() { return fs::path(common::getenv_str("HOME").value_or(std::string())); }
// Unlike the helper above, treats an empty HOME like an unset one, so callers never get an empty
// path from it.
std::optional<fs::path> home_opt() {
    auto h = common::getenv_str("HOME");
    return h && !h->empty() ? std::optional<fs::path>(*h) : std::nullopt;
}

bool has_choice(const Models& list, std::string_view id) {
    return std::any_of(list.choices.begin(), list.choices.end(), [&](const auto& c) { return c.id == id; });
}

}  // namespace

std::expected<harness::HarnessStatus, std::string> set_harness(const App& app, AppState& state, harness::HarnessId id) {
    {
        // The first look refuses before anything is written; its lock ends with the block, so
        // saving the settings doesn't hold up the session.
        auto guard = state.session->lock();
        if (!guard) return std::unexpected(guard.error());
        if (**guard && (**guard)->running_turn()) return std::unexpected(std::string(kRunningSwitchAgents));
    }
    std::optional<harness::HarnessId> previous;
    auto saved = update_settings(*app, [&](Settings& s) {
        // Read inside the change, under the settings lock, so it is exactly the value this save
        // replaces.
        previous = s.harness;
        s.harness = id;
    });
    if (!saved) return std::unexpected(saved.error());

    const auto home = home_opt();
    auto exe = app->executable();
    if (!exe) return std::unexpected(exe.error());

    detail::run_switch_hook();
    {
        auto guard = state.session->lock();
        if (!guard) return std::unexpected(guard.error());
        auto& s = **guard;
        if (s) {
            // A request may have started since the first look: it keeps its agent, and the
            // choice that could not take effect is taken back.
            if (s->running_turn()) {
                (void)update_settings(*app, [&](Settings& now) {
                    // Taken back only while the file still holds this call's choice, so a later
                    // switch survives. With no agent stored and Mistral asked for, `previous` is
                    // empty and the field becomes unset again, which reads as Claude.
                    if (now.harness == id) now.harness = previous;
                });
                return std::unexpected(std::string(kRunningSwitchAgents));
            }
            // Comes before the conversation is dropped: when the files can't be written, the
            // session keeps its conversation and observer.
            if (auto r = ensure_harness_files(s->vault.root, id, home, *exe); !r) return std::unexpected(r.error());
            // The tool server's reports went to the dropped conversation: with them gone its
            // update channel closes and its pump ends.
            if (s->tool_server) s->tool_server->set_tool_observer({});
            // Its agent is closed here, under the lock, so no request can reach it meanwhile.
            s->conversation.reset();
        }
    }

    // Detection runs after the session lock is released; the status lock is held just to store the
    // result.
    auto status = harness::detect(id, home.value_or(fs::path()));
    auto guard = state.status->lock();
    if (!guard) return std::unexpected(guard.error());
    **guard = status;
    return status;
}

// `selected` stays empty when the settings have no model for the agent; a stored id is passed on
// without checking it against `choices`.
Models models(const App& app) {
    const harness::HarnessId agent = load_settings(*app).harness.value_or(harness::HarnessId::Claude);
    auto driver = harness::driver(agent, fs::path());
    Models out;
    out.choices = driver->models();
    const Settings settings = load_settings(*app);
    if (settings.models)
        if (auto m = settings.models->find(std::string(harness::to_text(agent))); m != settings.models->end())
            out.selected = m->second;
    out.default_choice = driver->default_model();
    out.has_default = driver->default_is_separate();
    return out;
}

// No model means going back to the agent's default: its entry is erased and the other agents'
// entries stay.
std::expected<void, std::string> set_model(const App& app, AppState& state, const std::optional<std::string>& model) {
    const harness::HarnessId agent = load_settings(*app).harness.value_or(harness::HarnessId::Claude);
    if (model) {
        std::optional<Models> stored;
        {
            auto guard = state.models->lock();
            if (!guard) return std::unexpected(guard.error());
            // Copied out so that the list can be built below, when none is stored, without holding
            // the lock.
            stored = **guard;
        }
        const bool known = stored ? has_choice(*stored, *model) : has_choice(models(app), *model);
        if (!known) return std::unexpected(fmt::format("unknown model: {}", *model));
    }

    const std::string key(harness::to_text(agent));
    auto saved = update_settings(*app, [&](Settings& settings) {
        auto map = settings.models.value_or(std::map<std::string, std::string>{});
        if (model)
            map[key] = *model;
        else
            map.erase(key);
        settings.models = std::move(map);
    });
    if (!saved) return std::unexpected(saved.error());

    if (agent == harness::HarnessId::Mistral)
        if (auto r = harness::vibe::detect::set_active_model(home_or_empty(), model); !r)
            return std::unexpected(r.error().message());

    auto guard = state.session->lock();
    if (!guard) return std::unexpected(guard.error());
    if (**guard && (**guard)->conversation) (**guard)->conversation->set_model(model);
    return {};
}

std::expected<harness::HarnessStatus, std::string> harness_status(const App& app, AppState& state,
                                                                  std::optional<harness::HarnessId> agent) {
    const harness::HarnessId id = agent ? *agent : load_settings(*app).harness.value_or(harness::HarnessId::Claude);
    auto status = harness::detect(id, home_or_empty());
    // The settings are read again after detection, since the selection may have changed meanwhile;
    // the status of an agent that isn't selected is returned but not stored.
    if (load_settings(*app).harness.value_or(harness::HarnessId::Claude) == id) {
        auto guard = state.status->lock();
        if (!guard) return std::unexpected(guard.error());
        **guard = status;
    }
    return status;
}

std::optional<harness::HarnessStatus> usable_status(const App& app, AppState& state) {
    const harness::HarnessId id = load_settings(*app).harness.value_or(harness::HarnessId::Claude);
    auto guard = state.status->lock();
    if (!guard || !**guard) return std::nullopt;
    // Between a switch being saved and its status being stored, the slot can still describe the
    // previous agent; comparing the ids rejects it.
    if ((**guard)->id != id || (**guard)->problem) return std::nullopt;
    return **guard;
}

void stop(common::Child& child) { (void)child.kill(); }

// Locks the slot for each look and not while sleeping, so another thread can empty it to cancel.
// With a limit of 1000 ms and a poll of 300 ms, the looks come at about 300, 600, 900 and 1200 ms,
// and the last one times out.
std::expected<void, std::string> wait_for_login(ChildSlot& slot, int pid, std::chrono::milliseconds limit,
                                                std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::this_thread::sleep_for(poll);
        auto guard = slot.lock();
        if (!guard) return std::unexpected(guard.error());
        auto& child = **guard;
        // An empty slot or another pid means this sign-in was given up or replaced; the child now
        // in the slot is left alone.
        if (!child || child->pid() != pid) return std::unexpected(std::string("cancelled"));
        auto polled = child->try_wait();
        if (!polled) {
            stop(*child);
            child.reset();
            return std::unexpected(common::error_text(polled.error()));
        }
        if (auto status = *polled) {
            child.reset();
            if (status->success()) return {};
            return std::unexpected(std::string("sign-in didn\u2019t finish"));
        }
        // Checked after the exit status, so a process that ended before this look still counts
        // even past the deadline.
        if (std::chrono::steady_clock::now() >= deadline) {
            stop(*child);
            child.reset();
            return std::unexpected(std::string("sign-in timed out"));
        }
    }
}

harness::vibe::auth::Opener sign_in_opener(const App& app) {
    // Captures `app` by value, so the opener doesn't depend on the caller's reference.
    return [app](const std::string& url) -> std::expected<void, std::string> { return app->open_url(url); };
}

// Without a conversation there is nothing to clear and the call succeeds; without an open vault it
// fails with `kNoVault`.
std::expected<void, std::string> restart_session(AppState& state) {
    return with_vault(*state.session, [](Session& s) -> std::expected<void, std::string> {
        if (!s.conversation) return {};
        return s.conversation->clear_session();
    });
}

}  // namespace app_core::session
