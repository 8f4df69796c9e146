#pragma once
// The Stream as the user sees it: one month per page with the notes of the topic notebooks,
// quick capture of a note, the open vault's record, and clearing old conversations.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/stream.hpp"
#include "common/json.hpp"
#include "vault_core/error.hpp"

namespace vault_core::vault {
class Vault;
}
namespace vault_core::notebook {
struct Note;
}

namespace app_core {

// One month of the Stream and everything after it, oldest first.
struct StreamPage {
    std::vector<StreamEntry> entries;
    std::string from;
    std::optional<std::string> older;
};
common::ojson to_json(const StreamPage& page);

struct VaultInfo {
    std::string root;
    std::string name;
    std::string vault_id;
    bool operator==(const VaultInfo&) const = default;
};
common::ojson to_json(const VaultInfo& info);

namespace stream {

// The page from `start` (when it has month shape) or from the newest month with entries.
StreamPage stream_items(const vault_core::vault::Vault& vault, const std::optional<std::string>& start);

// Files the trimmed text as a note of the topic (its notebook made when missing) and gives it
// back as a `note` entry. The Stream log is not touched.
vault_core::Result<StreamEntry> capture_note(vault_core::vault::Vault& vault, std::string_view text,
                                             std::string_view topic);

VaultInfo vault_info(const vault_core::vault::Vault& vault);

// A note of the notebooks as the Stream shows it.
NoteEntry note_entry(const vault_core::notebook::Note& note);

// Keeps this month and the one before: older turn history and Stream months go, query records
// that nothing kept cites go, and the export log is compacted. Gives the `cleared` entry.
std::expected<ClearedEntry, std::string> clear_old(vault_core::vault::Vault& vault);
// The same at a given time (RFC 3339).
std::expected<ClearedEntry, std::string> clear_old(vault_core::vault::Vault& vault, std::string_view now);

// The query ids cited by the vault's markdown files (not the conventions files), its HTML
// artifacts and its Stream month files.
std::vector<std::string> cited_queries(const std::filesystem::path& root);

}  // namespace stream
}  // namespace app_core
