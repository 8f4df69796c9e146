#pragma once
// The read-only views of the vault's topics and files: the topic overview, one topic's page
// and the list of all files. Computed afresh from the open vault each time; nothing fails.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "vault_core/notes.hpp"

namespace vault_core::vault {
class Vault;
}

namespace app_core::topics {

struct ItemRef {
    std::string path;
    std::string kind;  // "topic", "source", "artifact", "deliverable", "file", or "export"
    std::string title;
    std::optional<std::string> created;
    std::vector<std::string> topics;
    std::optional<std::string> filed_by;
    bool operator==(const ItemRef&) const = default;
};

struct TopicRow {
    std::string slug;
    std::string name;
    std::optional<std::string> summary;
    std::uint64_t items = 0;
    std::uint64_t deliverables = 0;
    std::optional<std::string> last_activity;
    bool operator==(const TopicRow&) const = default;
};

struct SourceRef {
    std::string path;
    std::string title;
    std::uint64_t used_in = 0;
    bool linked = false;
    bool missing = false;
    bool operator==(const SourceRef&) const = default;
};

struct Exchange {
    std::string text;
    std::optional<std::string> created;
    std::optional<std::string> turn;
    std::optional<std::string> reply;
    bool operator==(const Exchange&) const = default;
};

struct TopicDetail {
    TopicRow row;
    std::vector<vault_core::notebook::Note> notes;
    std::vector<ItemRef> deliverables;
    std::vector<SourceRef> sources;
    std::optional<Exchange> latest;
};

// The indexed documents as items, oldest first, and the `sources` lists of topics,
// deliverables and artifacts by path.
struct Docs {
    std::vector<ItemRef> items;
    std::map<std::string, std::vector<std::string>, std::less<>> uses;
};

common::ojson to_json(const ItemRef& item);
common::ojson to_json(const TopicRow& row);
common::ojson to_json(const SourceRef& source);
common::ojson to_json(const Exchange& exchange);
common::ojson to_json(const TopicDetail& detail);
// {"topics": [...]}
common::ojson overview_json(const std::vector<TopicRow>& rows);

Docs load(const vault_core::vault::Vault& vault);
std::vector<TopicRow> rows(const vault_core::vault::Vault& vault, const std::vector<ItemRef>& items,
                           const std::vector<vault_core::notebook::Note>& notes);
std::vector<TopicRow> overview(const vault_core::vault::Vault& vault);
// Nothing for a slug without a topic.
std::optional<TopicDetail> detail(const vault_core::vault::Vault& vault, std::string_view slug);
std::vector<ItemRef> all_files(const vault_core::vault::Vault& vault);
// The files other than markdown under sources/, deliverables/ and exports/.
std::vector<ItemRef> other_files(const vault_core::vault::Vault& vault);

}  // namespace app_core::topics
