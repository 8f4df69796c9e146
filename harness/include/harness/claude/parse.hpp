#pragma once
// Claude Code's stream-JSON output lines turned into updates, context counts and turn results.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "harness/agent.hpp"

namespace harness::claude {

// The end of a turn as the agent's result line reports it.
struct TurnResult {
    // The process's running total ("total_cost_usd"), not the turn's own.
    std::optional<double> cost_usd;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::uint64_t> context_window;
    std::string subtype;
    std::vector<std::string> denied;
    std::optional<std::string> result;
    bool is_error = false;
    // Why the turn failed when it carries no result text (a start failure, for example).
    std::vector<std::string> errors;
};

// Tokens in the context as an assistant message reports them.
struct ContextUsed {
    std::uint64_t tokens = 0;
};

using Parsed = std::variant<Update, TurnResult, ContextUsed>;

// Never fails: unknown or malformed lines give nothing, odd members neutral values. An
// assistant line that only relays an API error, or that holds a reply cut short by an
// interrupt, gives no message or tool call: the turn's result reports the failure, and the
// cut reply was never the agent's answer.
std::vector<Parsed> parse_line(std::string_view line);
// The line's "message"."content" when it is an array.
std::vector<common::json> content(const common::json& line);
// At most 300 characters of a tool result's content.
std::string preview(const common::json& value);

}  // namespace harness::claude
