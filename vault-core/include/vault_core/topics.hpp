#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "vault_core/error.hpp"

namespace vault_core::topics {

// "topics/{slug}.md".
std::string notebook_path(std::string_view slug);
// The refusal for a notebook path holding something that can't be read as a notebook.
Error not_a_notebook(std::string_view rel);
// Whether the slug names a file directly inside topics/ (not empty, no "/" and no NUL), so that
// a slug from outside can never reach another folder.
bool notebook_slug_ok(std::string_view slug);
// A markdown file the user writes: "sources/…/name.md" made of plain names only.
bool is_page(std::string_view rel);
// A generated document the user may edit: "deliverables/…/name.md" made of plain names only.
bool is_deliverable_doc(std::string_view rel);
// The title's words joined by single spaces; empty when it has none.
std::string normalise_title(std::string_view title);
// Nothing when `value` (already trimmed, not empty) may be stored under the brand field `key`,
// else the sentence saying why not.
std::optional<std::string> check_brand_field(std::string_view key, std::string_view value);

}  // namespace vault_core::topics
