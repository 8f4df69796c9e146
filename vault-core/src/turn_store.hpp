#pragma once
// What the application keeps about turns in the snapshot store, outside the vault: where the
// open turn began, when it was last seen at work, and each finished turn's record. Undo and the
// recovery of an interrupted turn act on these only; the copies in the vault are for reading.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vault_core/vault.hpp"

namespace vault_core::vault::turn_store {

// The record of the turn open now.
inline constexpr std::string_view kOpenTurn = "open-turn";

struct Start {
    TurnRef turn;
    ObjectId pre_tree;
    std::optional<ObjectId> pre_commit;
};

std::string start_text(const Start& start);
// Nothing when there is no open turn's record or it doesn't parse.
std::optional<Start> read_start(const Snapshots& store);

// The store's name of a finished turn's record.
std::string record_name(std::string_view turn);
Result<void> put_record(const Snapshots& store, const TurnRecord& record);
// Nothing when the store holds no record of exactly this turn.
Result<std::optional<TurnRecord>> read_record(const Snapshots& store, std::string_view turn);

// A file beside the store whose modification time is the open turn's last activity.
std::filesystem::path activity_file(const Snapshots& store);
// Its time in Unix ns; nothing when it can't be read.
std::optional<std::int64_t> last_activity_ns(const Snapshots& store);

}  // namespace vault_core::vault::turn_store
