#include "vault_core/layout.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace vault_core::layout {

bool is_noise(std::string_view name) {
    if (name.empty()) return false;
    return name == ".DS_Store" || name.ends_with("~") || name.ends_with(".swp") || name.ends_with(".swx") ||
           name.ends_with(".tmp") || name.starts_with(".#") || name.starts_with("~$");
}

bool is_tracked(std::string_view rel) {
    // Asked of every entry of every walk: one pass each way, not find_first_of's search of the
    // separator set at every byte.
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    const auto first_end = static_cast<std::size_t>(std::find_if(rel.begin(), rel.end(), is_sep) - rel.begin());
    auto first = rel.substr(0, first_end);
    if (first == ".git" || first == ".vibe" || first == ".vault" || first == ".claude") return false;
    const auto last_start = static_cast<std::size_t>(rel.rend() - std::find_if(rel.rbegin(), rel.rend(), is_sep));
    return !is_noise(rel.substr(last_start));
}

bool is_conventions_file(std::string_view rel) {
    return common::text::iequals(rel, "claude.md") || common::text::iequals(rel, "agents.md");
}

std::optional<std::string> rel_path(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing "/" on the root
        if (p == path.end() || *p != *r) return std::nullopt;
    }
    std::string out;
    for (; p != path.end(); ++p) {
        if (p->empty()) continue;  // a trailing separator
        if (!out.empty()) out += '/';
        out += common::utf8::lossy(p->native());
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string conventions_md(std::string_view agent_dir) {
    std::string a(agent_dir);
    std::string t;
    t += "---\n";
    t += "schema_version: 2\n";
    t += "---\n";
    t += "# Vault conventions\n";
    t += "\n";
    t += "You manage this vault for the user. Content is markdown with YAML frontmatter.\n";
    t += "\n";
    t += "- `topics/<slug>.md`: one notebook per topic. The user's notes are appended under its `## Notes`\n";
    t += "  section, each under a heading like `### 2026-10-28 14:03 <!-- note:<id> <filed_by> -->`.\n";
    t += "  A note about several topics is copied into each notebook.\n";
    t += "  `sources/`: tabular data, and pages the user wrote (markdown, `type: source`).\n";
    t += "  `deliverables/`: generated outputs.\n";
    t += "  `attachments/`: images and files added to pages, notes and deliverables, linked relatively,\n";
    t += "  like `![chart](../attachments/chart.png)`.\n";
    t += "- Never change or remove a note heading's `<!-- note:... -->` marker; the app finds notes by it.\n";
    t += "  To add a note, call the `add_note` tool; never write a note heading yourself. Add your own\n";
    t += "  content to a notebook outside `## Notes`, or in a deliverable.\n";
    t += "- Every markdown file starts with frontmatter containing `type` (topic, source, deliverable),\n";
    t += "  `created` (RFC 3339) and `topics` (a list of topic slugs, possibly empty).\n";
    t += "- Leave `id` out of new files; the app assigns it. Never change an existing `id`.\n";
    t += "- Topic files also have `name`, a one-line `summary` and `sources`: the files the user linked to\n";
    t += "  the topic, such as pages they wrote.\n";
    t += "- Never touch `.vault/` or `" + a + "/`; they belong to the app.\n";
    t += "- CSVs and spreadsheets (xlsx, xls, ods) in `sources/` and `attachments/` are tables. Get numbers\n";
    t += "  from them only through the `query_table` tool, never by reading the file.\n";
    t += "- Word, PowerPoint and PDF files there are read through the `read_document` and\n";
    t += "  `search_documents` tools; file tools and the shell can't open them.\n";
    t += "- Move, rename or delete files with the `move_file`, `rename_file` and `delete_file` tools; the\n";
    t += "  shell can't move or delete Word, PowerPoint, PDF, spreadsheet or template files.\n";
    t += "- Write deliverables in markdown (one-pagers, summaries, tables); `export_document` makes\n";
    t += "  Word, PDF and Excel files from them in `exports/`.\n";
    t += "- Slide decks and visual reports are HTML artifacts at `artifacts/<slug>.html`. Delegate them to\n";
    t += "  the `artifact-designer` subagent (installed in this vault by the app with the full design guide\n";
    t += "  inlined \xE2\x80\x94 never read `" + a + "/`).\n";
    t += "- `brand/brand.md` is the user's brand (`type: brand`, `primary_color`, `accent_color`,\n";
    t += "  `heading_font`, `body_font`, `logo`: a PNG under `brand/` or `attachments/`, and `footer`: a\n";
    t += "  line for the bottom of each page); templates in `brand/templates/` are the user's.\n";
    return t;
}

}  // namespace vault_core::layout
