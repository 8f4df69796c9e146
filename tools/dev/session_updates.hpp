#pragma once
// The updates of an agent's session, printed as the `claude session` and `vibe session`
// commands print them.
#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

#include "common/json.hpp"
#include "harness/agent.hpp"
#include "output.hpp"
#include "registry.hpp"

namespace lodex_dev {

// Prints updates until the turn ends (true) or the session's output ends (false); cancels once
// `cancel_after` has passed since the prompt.
inline bool pump_turn(harness::HarnessSession& s, harness::UpdateReceiver& rx,
                      std::optional<std::chrono::milliseconds> cancel_after) {
    using std::chrono::duration_cast, std::chrono::milliseconds, std::chrono::steady_clock;
    const auto sent = steady_clock::now();
    bool cancelled = false;
    for (;;) {
        milliseconds wait = milliseconds(500);
        if (cancel_after && !cancelled) {
            auto left = duration_cast<milliseconds>(sent + *cancel_after - steady_clock::now());
            if (left <= milliseconds(0)) {
                cancelled = true;
                if (auto r = s.cancel(); !r) fail(r.error().message());
                continue;
            }
            wait = std::min(wait, left);
        }
        common::RecvStatus st;
        auto u = rx.recv_for(wait, &st);
        if (st == common::RecvStatus::Closed) return false;
        if (!u) continue;
        print_json(harness::to_json(*u));
        if (std::holds_alternative<harness::TurnEnd>(*u)) return true;
        if (std::holds_alternative<harness::Exited>(*u)) return false;
    }
}

}  // namespace lodex_dev
