#pragma once
// Choosing the agent and its model, reporting the selected agent's status, and waiting for a
// terminal sign-in.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/session.hpp"
#include "harness/vibe/auth.hpp"

namespace app_core::session {

// Selects the agent: refused while a request runs; otherwise saves it, writes its files into
// the open vault, drops the conversation (the vault and tool server stay) and detects it.
std::expected<harness::HarnessStatus, std::string> set_harness(const App& app, AppState& state, harness::HarnessId id);

// The selected agent's model choices, the stored choice and the driver's default.
Models models(const App& app);

// Stores the model for the selected agent (none means its default). The id must be one of the
// stored model list's choices, or of a fresh list when none is stored.
std::expected<void, std::string> set_model(const App& app, AppState& state, const std::optional<std::string>& model);

// Detects the agent (the selected one when none is given); the status is stored only when it
// is the selected agent's.
std::expected<harness::HarnessStatus, std::string> harness_status(const App& app, AppState& state,
                                                                  std::optional<harness::HarnessId> agent);

// The stored status when it is for the selected agent and reports no problem.
std::optional<harness::HarnessStatus> usable_status(const App& app, AppState& state);

using ChildSlot = Locked<std::optional<common::Child>>;

// Waits for the terminal sign-in child with process id `pid` in the slot: "cancelled" when the
// slot no longer holds it, "sign-in timed out" after `limit`, "sign-in didn’t finish" for an
// unsuccessful exit. Holds the slot's lock only for one poll at a time.
std::expected<void, std::string> wait_for_login(ChildSlot& slot, int pid,
                                                std::chrono::milliseconds limit = std::chrono::seconds(600),
                                                std::chrono::milliseconds poll = std::chrono::milliseconds(250));

// Kills the child and reaps it; errors are ignored.
void stop(common::Child& child);

// Opens the sign-in page with the system's URL opener, for the agent's browser sign-in.
harness::vibe::auth::Opener sign_in_opener(const App& app);

// Clears the conversation's agent session so the next request starts a fresh one.
std::expected<void, std::string> restart_session(AppState& state);

}  // namespace app_core::session
