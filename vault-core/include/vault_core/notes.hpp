#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "vault_core/error.hpp"

namespace vault_core::notebook {

// One note as the application shows it: gathered from every notebook that holds its id.
struct Note {
    std::string id;
    std::optional<std::string> created;  // the time in the id; absent when the id is no ULID
    std::string text;                    // from the first notebook in path order, trimmed
    std::vector<std::string> topics;     // slugs of the notebooks holding it, in path order
    std::string filed_by;
    std::optional<std::string> edited;
    bool operator==(const Note&) const = default;
};

// {"id":…,"created":…|null,"text":…,"topics":[…],"filed_by":…,"edited":…|null}
common::ojson to_json(const Note& n);

// The creation time a note id carries, "YYYY-MM-DDTHH:MM:SS.mmmZ"; nothing for a text that is
// not a ULID or a time past year 9999.
std::optional<std::string> note_created(std::string_view id);

}  // namespace vault_core::notebook

namespace vault_core::vault {

// The agent's way to add a note while its turn runs: files `text` under the existing topic's
// notebook as "agent", straight to disk, without commit, event or index refresh. Takes only
// the root, so the tool server's threads can call it next to the session's own writes.
Result<std::string> append_agent_note(const std::filesystem::path& root, std::string_view topic, std::string_view text);

}  // namespace vault_core::vault
