/*
 * Wraps cmark-gfm in two ways: one turns a whole markdown text into a node tree with chosen
 * extensions, the other reduces a short piece of inline markdown to plain text. The second escapes
 * block starts line by line, parses the result as plain CommonMark and collects the literals of
 * its text and code nodes. The tree of the first belongs to the returned pointer, while the second
 * frees its own document and iterator.
 */
#include "office/markdown.hpp"

#include <cmark-gfm-core-extensions.h>

#include <mutex>

#include "common/text.hpp"
#include "office/package.hpp"

namespace doc_export::detail {

NodePtr parse_gfm(std::string_view markdown, GfmExtensions ext) {
    // The library registers its extensions through an unguarded global.
    static std::once_flag once;
    // Callers on other threads wait here until the registration has finished, so the lookups below
    // find a filled registry.
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    auto attach = [&](bool on, const char* name) {
        if (!on) return;
        if (cmark_syntax_extension* e = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, e);
    };
    attach(ext.table, "table");
    attach(ext.strikethrough, "strikethrough");
    attach(ext.tasklist, "tasklist");
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    // Finishing hands the tree over, so the parser can be freed while the tree lives on.
    NodePtr doc(cmark_parser_finish(parser));
    cmark_parser_free(parser);
    return doc;
}

// The view points at the library's string and copies nothing; a null name becomes an empty view
// that can be compared as usual.
std::string_view node_type(cmark_node* n) {
    const char* s = cmark_node_get_type_string(n);
    return s ? std::string_view(s) : std::string_view();
}

}  // namespace doc_export::detail

namespace doc_export {
namespace {

// Inline text whose line happens to look like the start of a block ("-", "5.", "# x", "> x",
// "***", a code fence) would otherwise turn into an empty list, heading or rule and lose its
// text. Such a start is escaped so every line stays paragraph text; indentation is dropped.
std::string protect_line(std::string_view line) {
    // Four leading spaces or a tab could start an indented code block, whose text
    // inline_markdown_text doesn't collect.
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    line.remove_prefix(i);
    if (line.empty()) return {};
    auto only = [&](char c) {  // a thematic break: three or more of c, spaces allowed
        int n = 0;
        for (char x : line) {
            if (x == c)
                ++n;
            else if (x != ' ' && x != '\t')
                return false;
        }
        return n >= 3;
    };
    // The end of the line counts as a space, since a lone "-" is already an empty list item.
    auto marker_then_space = [&](std::size_t at) { return at >= line.size() || line[at] == ' ' || line[at] == '\t'; };
    char c = line[0];
    std::string out(line);
    if (c == '#' || c == '>' || ((c == '-' || c == '+' || c == '*') && marker_then_space(1)) || only('-') ||
        only('*') || only('_') || only('=') || line.starts_with("~~~")) {
        out.insert(0, 1, '\\');
    } else if (line.starts_with("```") && line.find('`', line.find_first_not_of('`')) == std::string_view::npos) {
        // Only a backtick run with no later backtick on the line can open a fence; "```x``` y" is
        // a code span and must stay as it is.
        out.insert(0, 1, '\\');
    } else if (c >= '0' && c <= '9') {
        std::size_t d = 0;
        while (d < line.size() && d < 10 && line[d] >= '0' && line[d] <= '9') ++d;
        // CommonMark list numbers have at most nine digits, so a count that reached ten is plain
        // text. The backslash goes before the delimiter, as one before a digit would show up: "5.
        // x" becomes "5\. x".
        if (d < 10 && d < line.size() && (line[d] == '.' || line[d] == ')') && marker_then_space(d + 1))
            out.insert(d, 1, '\\');
    }
    return out;
}

std::string protect_block_starts(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        auto nl = text.find('\n', start);
        out += protect_line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

}  // namespace

std::string inline_markdown_text(std::string_view markdown) {
    std::string text = protect_block_starts(markdown);
    cmark_node* doc = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
    std::string out;
    cmark_iter* it = cmark_iter_new(doc);
    for (auto ev = cmark_iter_next(it); ev != CMARK_EVENT_DONE; ev = cmark_iter_next(it)) {
        // Text, code and break nodes are leaves and come up only on entering. Links and emphasis
        // add nothing themselves, so "[a](b)" yields "a".
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node* n = cmark_iter_get_node(it);
        switch (cmark_node_get_type(n)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
                if (const char* lit = cmark_node_get_literal(n)) out += lit;
                break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                out += ' ';
                break;
            default:
                break;
        }
    }
    cmark_iter_free(it);
    cmark_node_free(doc);
    return std::string(common::text::trim_white(out));
}

}  // namespace doc_export
