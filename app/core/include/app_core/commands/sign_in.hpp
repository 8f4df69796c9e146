#pragma once
// The agents' sign-ins as the application holds them: what the exit path calls so that no
// sign-in child outlives the process, and the two outside dependencies tests replace.
#include <chrono>
#include <functional>
#include <vector>

#include "harness/vibe/models.hpp"

namespace app_core::session {
struct AppState;
}

namespace app_core::commands {

// Stops a waiting terminal sign-in, closes an agent sign-in connection, and makes any sign-in
// of this state that starts later stop at once (answering "cancelled"). Call it when the
// application exits, before the dispatcher shuts down: a waiting sign-in then ends within a
// quarter of a second instead of holding the pools for its whole time limit.
void end_sign_ins(session::AppState& state);

// How long a terminal sign-in may take (600 seconds unless a test shortens it).
void set_sign_in_time_limit(std::chrono::milliseconds limit);

// Where OpenRouter's model list comes from (the harness's cached download unless a test
// passes its own); an empty function restores the default.
using OpenRouterList = std::function<std::vector<harness::vibe::CatalogEntry>()>;
void set_openrouter_list(OpenRouterList list);

}  // namespace app_core::commands
