#pragma once
// CommonMark parsing with GitHub extensions, and the text of inline markdown, shared by the
// exports (not public).
#include <cmark-gfm.h>

#include <memory>
#include <string>
#include <string_view>

namespace doc_export::detail {

struct NodeFree {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeFree>;

struct GfmExtensions {
    bool table = false;
    bool strikethrough = false;
    bool tasklist = false;
};

// Parses markdown with the chosen extensions attached.
NodePtr parse_gfm(std::string_view markdown, GfmExtensions ext);

// The node's type name ("table", "table_cell", "strikethrough", "tasklist", "paragraph", ...).
std::string_view node_type(cmark_node* n);

}  // namespace doc_export::detail

namespace doc_export {

// The visible text of one piece of inline markdown (a heading, a list item, a table cell):
// text and code spans concatenated, each line break one space, trimmed.
std::string inline_markdown_text(std::string_view markdown);

}  // namespace doc_export
