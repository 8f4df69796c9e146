// The application's end, in the order that keeps it short: nothing new starts, then what the
// calls under way could be waiting for ends, then those calls get a bounded time to finish.
#include "app_core/commands/frame.hpp"
#include "app_core/commands/sign_in.hpp"
#include "app_core/session.hpp"

namespace app_core::commands {

bool quit(Dispatcher& dispatcher, session::AppState& state, std::chrono::milliseconds bound) {
    dispatcher.stop_taking_calls();
    end_sign_ins(state);
    if (auto guard = state.session->lock(); guard && **guard && (**guard)->conversation)
        (void)(**guard)->conversation->abort((**guard)->vault);
    const bool drained = dispatcher.drain(bound);
    if (auto guard = state.session->lock()) (**guard).reset();
    return drained;
}

}  // namespace app_core::commands
