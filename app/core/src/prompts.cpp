/*
 * Builds the instructions an agent gets for working in a vault, and keeps a marked copy of them
 * inside a user's conventions text. system_prompt puts the instructions before the conventions,
 * while ensure_preamble_block appends them to the text between a start and an end marker. Both
 * first call strip_preamble_block, so a block already in the text is taken out before the new text
 * goes in. The functions share no state: each result depends only on the arguments and the
 * constants.
 */
#include "app_core/prompts.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace app_core::conversation {
namespace {

constexpr std::string_view kBase =
    "You are the assistant inside a notes-and-deliverables app. The vault folder is your working "
    "directory: do what the user asks by reading and writing its files, following the vault conventions. "
    "Keep replies short. Name the files you changed in a few words, and mention no files when nothing "
    "changed.\n"
    "\n"
    "A request may start with earlier exchanges from the conversation; use them as context only. Before "
    "any other work, call the vault tool `set_turn_topics` with the slugs of the topics the request is "
    "about (an empty list when it is about none). Call it on the first request about a topic and whenever "
    "the topics differ from the ones you last set; skip it while they stay the same. A `#slug` in the "
    "request is already a slug. Call `list_topics` only when you need a slug the request doesn't give. "
    "Read `topics/<slug>.md` directly, then the deliverables that list the topic, and its sources when "
    "they matter. Use as few tool calls as the answer needs.";

// Stands between kBase and kRules when the agent has a shell; kNoShell takes the same place
// otherwise. A rule that holds in both cases, such as which files stay where they are, has to be
// changed in both texts.
constexpr std::string_view kShell =
    "Shell commands run in a sandbox, without asking, from the vault folder. Single commands, pipes and "
    "`;` chains work, `rm` with vault paths included. Loops are refused, and so is changing the directory "
    "before a command that changes files: never change the directory, and run one command per file. A "
    "refused command doesn't mean the shell is off. Quote glob patterns, since the shell may be zsh. "
    "Word, PowerPoint, PDF, spreadsheet and Office template files can't be changed, and the shell can't "
    "move or delete them: use `move_file`, `rename_file` and `delete_file`. Notebooks, exports, "
    "`brand/brand.md` and the conventions file stay where they are.";

constexpr std::string_view kNoShell =
    "You have no shell. Read and edit files with the file tools, and move, rename or delete any file with "
    "`move_file`, `rename_file` and `delete_file`. Office and PDF files can't be changed. Notebooks, "
    "exports, `brand/brand.md` and the conventions file stay where they are.";

constexpr std::string_view kRules =
    "Deliverables (one-pagers, summaries, drafts, tables) go in deliverables/<short-slug>.md with "
    "frontmatter: type: deliverable, created, topics, title, and sources (the vault paths you used).\n"
    "\n"
    "Notes: add a note only with the `add_note` tool. Never write into a notebook's `## Notes` section "
    "yourself.\n"
    "\n"
    "Numbers: take every number from `describe_table` and `query_table`. Never read a CSV or spreadsheet "
    "file for a number, and do the arithmetic in SQL. Write each number in a deliverable as a link to its "
    "query cell, such as `[1.24M](q:Q3#r2c3 \"EMEA revenue\")`: query Q3, row 2, column 3, both counted "
    "from 1.\n"
    "\n"
    "Documents: read Word, PowerPoint, PDF and spreadsheet files with `read_document` (the outline first, "
    "then the pages you need) and find text in them with `search_documents`. Name the file and the page "
    "of every number you quote from a document.\n"
    "\n"
    "Exports: never write Office or PDF files yourself. Call `export_document`, which writes into "
    "`exports/` in the user's brand; to change an export, edit the markdown and export again. Decks are "
    "HTML artifacts, not markdown. The brand file `brand/brand.md` has frontmatter `type: brand`, "
    "`created`, `topics`, `primary_color` and `accent_color` (hex), `heading_font` and `body_font`. "
    "Templates in `brand/templates/` are used as they are.\n"
    "\n"
    "HTML artifacts: delegate every deck, presentation and visual report (`artifacts/<short-slug>.html`) "
    "to the `artifact-designer` subagent with a tight brief: the goal, the topic slugs, the source paths "
    "you know, and the numbers and citations you gathered. Never load the `lodex-artifacts` skill, write the "
    "artifact or read it back yourself; reply from the subagent's summary.\n"
    "\n"
    "Content blocks: deliverables and decks allow only two fenced blocks. A `kpi` fence holds one "
    "`Label | Value | Change` per line (the change is optional, and a value may be a citation link). A "
    "`callout` fence, or `callout warn`, holds a single line.";

// The end of a start marker's own text: through its " -->" and the line break after it when the
// version and "-->" follow on the same line, else just the prefix. The look-ahead is short so
// that a text full of broken markers is still read in one pass.
std::size_t start_marker_end(std::string_view text, std::size_t at) {
    const std::size_t after = at + kPreambleStartPrefix.size();
    const std::string_view window = text.substr(after, 24);
    const auto close = window.find("-->");
    // The whole "-->" must lie within the 24 bytes, so a version of up to 20 bytes fits with the
    // space after it. A line break before the arrow means it belongs to later text, and only the
    // prefix goes.
    if (close == std::string_view::npos || window.substr(0, close).find('\n') != std::string_view::npos) return after;
    // With `after` at 30 and "7 -->" next, close is 2 and end is 35; a line break at 35 moves it
    // to 36.
    std::size_t end = after + close + 3;
    if (end < text.size() && text[end] == '\n') ++end;
    return end;
}

}  // namespace

std::string app_preamble(bool no_shell) {
    return fmt::format("{}\n\n{}\n\n{}", kBase, no_shell ? kNoShell : kShell, kRules);
}

std::string system_prompt(std::string_view conventions, bool no_shell) {
    // Conventions that hold a block from ensure_preamble_block would otherwise give the agent the
    // same instructions twice.
    const std::string stripped = strip_preamble_block(conventions);
    return fmt::format("{}\n\n{}\n\n{}\n\n{}", kBase, no_shell ? kNoShell : kShell, kRules,
                       common::text::trim_white_end(stripped));
}

// Copies what lies outside the blocks in one pass. An end marker with no start before it is copied
// like other text, and text without a start marker comes back unchanged.
std::string strip_preamble_block(std::string_view text) {
    constexpr auto npos = std::string_view::npos;
    std::string out;
    std::size_t pos = 0;
    // The next end marker at or after the current start, searched again only once passed.
    std::size_t end = 0;
    bool end_known = false;
    while (true) {
        const auto start = text.find(kPreambleStartPrefix, pos);
        if (start == npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, start - pos));
        const std::size_t after = start + kPreambleStartPrefix.size();
        // A result of npos is kept for good, since a search from further on can't find an end
        // marker either. Searching for every start would make a text with many starts and one far
        // end marker quadratic to read.
        if (!end_known || (end != npos && end < after)) {
            end = text.find(kPreambleEnd, after);
            end_known = true;
        }
        const auto next = text.find(kPreambleStartPrefix, after);
        // With starts at 0 and 50 and an end at 90, the end belongs to the second start. The first
        // loses only its marker, so the text between the two is kept, and the next round cuts from
        // 50 through the end marker.
        if (end == npos || (next != npos && next < end)) {
            // No end marker of its own: drop the marker, keep what follows.
            pos = start_marker_end(text, start);
            continue;
        }
        pos = end + kPreambleEnd.size();
    }
}

// The version sits after the prefix, and strip_preamble_block searches for the prefix alone, so a
// block of another version is found and replaced too.
std::string preamble_block(bool no_shell) {
    return fmt::format("{}{} -->\n{}\n{}\n", kPreambleStartPrefix, kPreambleVersion, app_preamble(no_shell),
                       kPreambleEnd);
}

std::string ensure_preamble_block(std::string_view text, bool no_shell) {
    std::string out = strip_preamble_block(text);
    while (out.ends_with("\n\n")) out.pop_back();
    // The user's text always ends in a line break before the blank lines, and blank text is
    // dropped: otherwise the next strip would give back a different text and every open would
    // rewrite the file.
    if (common::text::trim_white_end(out).empty()) {
        out.clear();
    } else {
        // "a" becomes "a", three line breaks and the block. The next strip leaves "a" with four
        // breaks, one of them from after the end marker; the loop above cuts them to one, and the
        // same text comes out again.
        if (!out.ends_with('\n')) out += '\n';
        out += "\n\n";
    }
    out += preamble_block(no_shell);
    return out;
}

}  // namespace app_core::conversation
