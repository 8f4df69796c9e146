/*
 * Builds the text of two agent files and one skill file and puts them into a vault. The file
 * builders draw on shared descriptions, tool lists and the artifact guide, and each puts a marker
 * with a version number into its text. sync_agents and sync_skills resolve the vault root once,
 * then hand each wanted text to sync_file, which compares it with what is on disk and decides
 * whether to write. A file that already matches adds nothing to the returned messages; other
 * outcomes add one message for that file.
 */
#include "app_core/skills.hpp"

#include <fmt/format.h>

#include "toml_text.hpp"
#include "vault_files.hpp"

namespace app_core::skills {
namespace {

using detail::Existing;

// Both markers stop just before the version number, so a file written with another version is
// still recognised. This one has no comment opener because the same text must be found inside an
// HTML comment in the Markdown agent file and behind a hash in the TOML one.
constexpr std::string_view kAgentMarker = "lodex:agent v";
constexpr std::string_view kSkillMarker = "<!-- lodex:skill v";

constexpr std::string_view kPrompt =
    "You are the artifact-designer subagent. The main agent delegates every slide deck, presentation and "
    "visual deliverable to you, and you never see its conversation with the user: all you know comes from "
    "its brief and from the vault. Plan the design first (audience, storyline, layouts, palette and type "
    "from the brand), then write the complete artifact in one pass. When it is written, reply with only "
    "the artifact path, the slide or section count and one line on the design direction; never put the "
    "artifact itself in your reply.";

constexpr std::string_view kOfficePatterns[] = {"**/*.pdf",  "**/*.docx", "**/*.pptx", "**/*.xlsx",
                                                "**/*.xlsm", "**/*.xlsb", "**/*.xls",  "**/*.ods",
                                                "**/*.dotx", "**/*.potx", "**/*.xltx"};
constexpr std::string_view kHidden[] = {"**/.vault/**", "**/.vibe/**", "**/.claude/**", "**/.git/**"};
constexpr std::string_view kProtected[] = {"**/exports/**", "**/CLAUDE.md", "**/AGENTS.md", "**/brand/brand.md",
                                           "**/brand/templates/**"};
constexpr std::string_view kVaultTools[] = {
    "vault_read_document",       "vault_search_documents", "vault_list_topics",     "vault_describe_table",
    "vault_query_table",         "vault_set_turn_topics",  "vault_export_artifact", "vault_list_vault_images",
    "vault_search_stock_images", "vault_fetch_stock_image"};

// Builds one TOML array from any number of lists, in argument order. Each entry is quoted by
// toml_basic and followed by a comma, the last one included, which TOML allows in arrays. The
// result is a bare key, so it belongs to whichever table header was written just before it.
template <class... Lists>
std::string patterns(const Lists&... lists) {
    std::string out = "sensitive_patterns = [\n";
    auto add = [&](const auto& list) {
        for (std::string_view p : list) out += fmt::format("  {},\n", detail::toml_basic(p));
    };
    (add(lists), ...);
    out += "]\n";
    return out;
}

// The file-level messages of one kind of file (sub-agent or skill).
struct Messages {
    // Every slot takes both the path and the folder, so sync_file can report without knowing which
    // kind of file it handles; a message ignores the argument it has no use for.
    std::string (*installed)(std::string_view rel, std::string_view folder);
    std::string (*refreshed)(std::string_view rel, std::string_view folder);
    std::string (*kept)(std::string_view rel, std::string_view folder);
    std::string (*failed)(std::string_view rel, std::string_view folder, std::string_view error);
};

// The lambdas capture nothing, so they convert to the plain function pointers of Messages. They
// are matched by position, and the first three share one signature: swapping them would still
// compile and report the wrong outcome.
const Messages kAgentMessages{
    [](std::string_view rel, std::string_view) {
        return fmt::format("installed the artifact-designer agent at {}", rel);
    },
    [](std::string_view rel, std::string_view) {
        return fmt::format("refreshed the artifact-designer agent at {}", rel);
    },
    [](std::string_view rel, std::string_view) {
        return fmt::format("kept the existing {} (not written by the app)", rel);
    },
    [](std::string_view rel, std::string_view, std::string_view e) {
        return fmt::format("could not install the agent at {}: {}", rel, e);
    },
};

// These messages name the folder because the same skill is installed under two of them, and the
// reader must be able to tell which one is meant.
const Messages kSkillMessages{
    [](std::string_view, std::string_view folder) {
        return fmt::format("installed the {} skill in {}/skills/", kSkillName, folder);
    },
    [](std::string_view, std::string_view folder) {
        return fmt::format("refreshed the {} skill in {}/skills/", kSkillName, folder);
    },
    [](std::string_view, std::string_view folder) {
        return fmt::format("kept the existing {}/skills/{}/SKILL.md (not written by the app)", folder, kSkillName);
    },
    [](std::string_view, std::string_view folder, std::string_view e) {
        return fmt::format("could not install the {} skill in {}/skills/: {}", kSkillName, folder, e);
    },
};

// One file the application owns while it carries `marker`: installed when missing, refreshed
// when it carries the marker and differs, otherwise left to the user.
void sync_file(const std::filesystem::path& root, std::string_view rel, std::string_view folder,
               std::string_view wanted, std::string_view marker, const Messages& m, std::vector<std::string>& out) {
    // The file is read before anything is decided, and this result is passed on to write_file
    // below, so the write knows which state the decision was based on.
    auto existing = detail::read_existing(root, rel);
    if (!existing) {
        out.push_back(m.failed(rel, folder, existing.error()));
        return;
    }
    bool refresh = false;
    switch (existing->state) {
        // Leaves the switch with refresh still false, so the write below is reported as an
        // installation.
        case Existing::State::Missing:
            break;
        case Existing::State::Unreadable:
            // Not ours to judge: it may be the user's in an encoding of their own.
            out.push_back(fmt::format("kept the existing {} (it can't be read as text)", rel));
            return;
        case Existing::State::Text:
            // An identical file is neither written nor reported, so repeating a sync without
            // changes returns an empty list.
            if (existing->text == wanted) return;
            // The marker counts wherever it stands in the text. Deleting it hands the file over to
            // the user; editing the file but keeping the marker means the edits are replaced at
            // the next sync. The version itself isn't compared: any difference from the wanted
            // text leads to a refresh.
            if (existing->text.find(marker) == std::string::npos) {
                out.push_back(m.kept(rel, folder));
                return;
            }
            refresh = true;
    }
    if (auto w = detail::write_file(root, rel, wanted, &*existing); !w) {
        out.push_back(m.failed(rel, folder, w.error()));
        return;
    }
    out.push_back(refresh ? m.refreshed(rel, folder) : m.installed(rel, folder));
}

}  // namespace

// Put unquoted into the YAML front matter by claude_agent_file, so the text must stay on one line
// and contain neither a colon followed by a space nor a space followed by a hash.
std::string_view agent_description() {
    return "Use when the user asks for a slide deck, presentation, pitch deck, visual report, dashboard, "
           "infographic or any rich visual deliverable. Designs and writes a self-contained HTML artifact at "
           "`artifacts/<slug>.html` following the inlined artifact guide, and returns only the path, the slide "
           "count and a one-line summary, never the artifact body.";
}

// Goes unquoted into the skill's YAML front matter, with the same limits on its wording as
// agent_description.
std::string_view skill_description() {
    return "Use when the user asks for a slide deck, presentation, pitch deck, visual report, dashboard, "
           "infographic or any rich visual deliverable in this vault. Creates a self-contained HTML artifact "
           "at `artifacts/<short-slug>.html` from the vault's topics, sources and brand, which opens in the "
           "browser and exports to standalone HTML or PDF.";
}

// Both agent files take their instructions from here, so the guide is inlined in each and the two
// can't drift apart.
std::string agent_prompt() { return fmt::format("{}\n\n---\n\n{}", kPrompt, artifact_guide()); }

std::string claude_agent_file() {
    std::string tools;
    // The separator goes in front of every name but the first, so two tools A and B become "A, B".
    for (std::string_view t : kAgentTools) tools += (tools.empty() ? "" : ", ") + std::string(t);
    // Front matter must open the file, so the marker comes only after its closing dashes.
    return fmt::format("---\nname: {}\ndescription: {}\ntools: {}\n---\n\n<!-- lodex:agent v{} -->\n\n{}", kAgentName,
                       agent_description(), tools, kAgentVersion, agent_prompt());
}

// Order matters here: TOML assigns a key to the table header above it, so the top-level keys must
// all be written before the first tools table.
std::string vibe_agent_file() {
    std::string t;
    t += fmt::format("# Written by the app (ADR-061). lodex:agent v{}\n", kAgentVersion);
    t += "agent_type = \"subagent\"\n";
    t += "display_name = \"Artifact designer\"\n";
    t += fmt::format("description = {}\n", detail::toml_basic(agent_description()));
    // TOML drops a newline that directly follows the opening triple quotes, so the instructions
    // begin with the prompt itself.
    t += fmt::format("instructions = \"\"\"\n{}\"\"\"\n", detail::toml_multiline_body(agent_prompt()));
    t += "\n";
    t += "# Tool approvals for this subagent only (agent-file [tools.*] overrides). File tools run\n";
    t += "# without a prompt inside the vault; protected paths stay behind sensitive_patterns, whose\n";
    t += "# approval requests the app's ACP policy denies for opaque child-session calls.\n";
    // Reading leaves out kProtected, so files such as CLAUDE.md and the brand files can be read
    // without an approval request, while the write_file and edit tables below list them.
    t += "[tools.read_file]\npermission = \"always\"\n" + patterns(kHidden, kOfficePatterns);
    for (std::string_view table : {"write_file", "edit"})
        t += fmt::format("\n[tools.{}]\npermission = \"always\"\n", table) +
             patterns(kHidden, kProtected, kOfficePatterns);
    t += "\n[tools.bash]\npermission = \"never\"\n";
    t += "\n";
    for (std::string_view tool : kVaultTools) t += fmt::format("[tools.{}]\npermission = \"always\"\n", tool);
    return t;
}

std::string skill_file() {
    // The three escaped bytes are a dash in UTF-8. A hex escape takes in every hex digit that
    // follows, so the space after the last one is needed to end it.
    return fmt::format(
        "---\nname: {}\ndescription: {}\n---\n\n<!-- lodex:skill v{} -->\n\n# HTML artifacts\n\n"
        "If you are the main agent, don't load this skill into your context \xE2\x80\x94 delegate the work to the\n"
        "`artifact-designer` subagent (installed in this vault) and report its summary.\n\n{}",
        kSkillName, skill_description(), kSkillVersion, artifact_guide());
}

std::vector<std::string> sync_agents(const std::filesystem::path& root) {
    std::vector<std::string> out;
    // Resolved once for both files. If it fails, each file still gets its own failure message, so
    // the caller hears about every file that wasn't handled.
    const auto canon = detail::canonical_root(root);
    const std::pair<std::string_view, std::string> files[] = {{kClaudeAgentFile, claude_agent_file()},
                                                              {kVibeAgentFile, vibe_agent_file()}};
    for (const auto& [rel, wanted] : files) {
        if (!canon)
            out.push_back(kAgentMessages.failed(rel, "", canon.error()));
        else
            sync_file(*canon, rel, "", wanted, kAgentMarker, kAgentMessages, out);
    }
    return out;
}

std::vector<std::string> sync_skills(const std::filesystem::path& root) {
    std::vector<std::string> out;
    const auto canon = detail::canonical_root(root);
    // The text doesn't depend on the folder, so both copies are identical.
    const std::string wanted = skill_file();
    for (std::string_view folder : {".claude", ".vibe"}) {
        const std::string rel = fmt::format("{}/skills/{}/SKILL.md", folder, kSkillName);
        if (!canon)
            out.push_back(kSkillMessages.failed(rel, folder, canon.error()));
        else
            sync_file(*canon, rel, folder, wanted, kSkillMarker, kSkillMessages, out);
    }
    return out;
}

}  // namespace app_core::skills
