#pragma once
// A vault document as the web UI reads it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace app_core {

struct DocView {
    std::string path;
    bool exists = false;
    std::optional<std::string> title;
    common::json frontmatter = common::json::object();  // keys in alphabetical order
    std::string body;
};

// {"path","exists","title","frontmatter","body"} in that order.
common::ojson to_json(const DocView& view);

// The title a document shows: its front matter's `title` when that is a string, else the text
// of the body's first "# " heading.
std::optional<std::string> doc_title(const std::optional<std::string>& frontmatter_title, std::string_view body);

// The document at `rel` in the vault. A file that is missing or isn't UTF-8 text reads as not
// existing; one that reads but doesn't parse gives the parser's sentence; a path that leaves the
// vault (by "..", or by a link) and a file too large to show are refused with a sentence.
std::expected<DocView, std::string> read_doc(const std::filesystem::path& root, std::string_view rel);

}  // namespace app_core
