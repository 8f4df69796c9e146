#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vault_core/vault.hpp"  // vault::TurnRef

namespace vault_core::hooks {

// `.vault/turn.json`, present while a turn is open.
struct TurnMarker {
    std::string session;
    std::string turn;
    std::uint64_t started_ms = 0;
    // Where the turn began in the snapshot store: the tree it is measured from, and the head
    // commit then (none before the first commit), for reading: the application restores a turn
    // from its own copy in the store, never from these.
    std::optional<std::string> pre_tree;
    std::optional<std::string> pre_commit;
};

// The start is the turn's pre-turn tree and the store's head commit at the time.
struct TurnStart {
    ObjectId pre_tree;
    std::optional<ObjectId> pre_commit;
};

Result<void> write_turn_marker(const std::filesystem::path& root, const vault::TurnRef& turn,
                               const std::optional<TurnStart>& start = std::nullopt);
void clear_turn_marker(const std::filesystem::path& root);
std::optional<TurnMarker> read_turn_marker(const std::filesystem::path& root);

// One line per markdown file changed since the open turn began whose front matter lacks
// type, created or topics, or doesn't parse. Never fails: no turn, no lines.
std::vector<std::string> check_turn_frontmatter(const std::filesystem::path& root);

// The message handed back to the agent for those lines.
std::string frontmatter_feedback(const std::vector<std::string>& problems);

}  // namespace vault_core::hooks
