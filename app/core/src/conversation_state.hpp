#pragma once
// What the conversation knows of its live agent session and its running turn.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app_core/conversation.hpp"
#include "vault_core/vault.hpp"

namespace app_core {

struct Conversation::Live {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> context;  // (used, size)
    std::optional<std::string> topic;
    std::optional<std::vector<std::string>> first_topics;
    std::unique_ptr<harness::HarnessSession> session;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // This session's number as a source of updates.
    std::uint64_t id = 0;
    std::uint32_t turns = 0;
    bool stale = false;
};

// One report of a tool call, kept for a few seconds to pair the agent's report with the tool
// server's.
struct RecentReport {
    std::string key;
    bool from_agent = false;
    std::chrono::steady_clock::time_point at;
};

struct Conversation::ActiveTurn {
    std::string turn;
    std::vector<vault_core::vault::ToolCall> calls;
    std::vector<RecentReport> recent;
    std::chrono::system_clock::time_point started;
    std::chrono::steady_clock::time_point clock;
    std::set<std::string, std::less<>> written;
    bool delegated = false;
};

namespace conversation {

// A new number for a source of updates, never given out before in this process.
std::uint64_t next_source();

// Writes a diagnostic line to standard error when diagnostics are on.
void diag(const std::string& line);
// Writes a failure line to standard error whatever the diagnostics setting.
void report(const std::string& line);

}  // namespace conversation

}  // namespace app_core
