/*
 * Brings a vault's supporting files up to date when it is opened and tells what it did as a list
 * of messages. on_open sweeps the stream logs, then syncs the conventions files, the skills and
 * the agents, in that order. Nothing here returns an error: a failure becomes a message and the
 * next step still runs, and a conventions file that needed no change adds none.
 */
#include "app_core/housekeep.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_core/prompts.hpp"
#include "app_core/skills.hpp"
#include "app_core/stream.hpp"
#include "common/text.hpp"
#include "vault_core/layout.hpp"
#include "vault_files.hpp"

namespace app_core::housekeep {

using detail::Existing;

std::vector<std::string> sync_conventions_files(const std::filesystem::path& root) {
    std::vector<std::string> out;
    const auto canon = detail::canonical_root(root);
    struct File {
        std::string_view name;
        bool no_shell;
    };
    // CLAUDE.md has to come first: a missing or empty AGENTS.md is filled from it, and by then it
    // holds whatever this pass wrote. The flag marks the file whose preamble is the no-shell one.
    for (const File f : {File{"CLAUDE.md", false}, File{"AGENTS.md", true}}) {
        if (!canon) {
            out.push_back(fmt::format("could not update {}: {}", f.name, canon.error()));
            continue;
        }
        auto existing = detail::read_existing(*canon, f.name);
        if (!existing) {
            out.push_back(fmt::format("could not update {}: {}", f.name, existing.error()));
            continue;
        }
        if (existing->state == Existing::State::Unreadable) {
            // The user's file in a form we can't read: replacing it would lose their text.
            out.push_back(fmt::format("kept the existing {} (it can't be read as text)", f.name));
            continue;
        }
        std::string base;
        // An empty file is treated like a missing one when choosing the base text, though the
        // message below then says refreshed, not created.
        if (existing->state == Existing::State::Text && !existing->text.empty()) {
            base = existing->text;
        } else {
            if (f.no_shell) {
                auto claude = detail::read_existing(*canon, "CLAUDE.md");
                if (claude && claude->state == Existing::State::Text) base = claude->text;
            }
            // The built-in conventions are the last resort, when neither the file nor, for
            // AGENTS.md, its neighbour gives any text.
            if (base.empty()) base = vault_core::layout::conventions_md(".claude");
        }
        // The preamble is worked into the existing text instead of replacing the file, so the
        // user's own conventions are the starting point.
        const std::string wanted = conversation::ensure_preamble_block(base, f.no_shell);
        // Skipping an unchanged file avoids a write and a message each time the vault is opened.
        if (existing->state == Existing::State::Text && existing->text == wanted) continue;
        if (auto w = detail::write_file(*canon, f.name, wanted, &*existing); !w) {
            out.push_back(fmt::format("could not update {}: {}", f.name, w.error()));
            continue;
        }
        if (existing->state == Existing::State::Missing)
            out.push_back(fmt::format("created {} with the current conventions and app preamble", f.name));
        else
            out.push_back(fmt::format("refreshed the app preamble in {}", f.name));
    }
    return out;
}

std::vector<std::string> on_open(const std::filesystem::path& root) {
    std::vector<std::string> out;
    if (auto swept = swept_message(stream::sweep_stream_log(root))) out.push_back(std::move(*swept));
    for (auto& m : sync_conventions_files(root)) out.push_back(std::move(m));
    for (auto& m : skills::sync_skills(root)) out.push_back(std::move(m));
    for (auto& m : skills::sync_agents(root)) out.push_back(std::move(m));
    return out;
}

// No value for an empty list, so on_open adds no line when nothing was removed.
std::optional<std::string> swept_message(const std::vector<std::string>& removed) {
    if (removed.empty()) return std::nullopt;
    return fmt::format("swept non-month stream logs: {}", fmt::join(removed, ", "));
}

// The case of the ending doesn't matter: "Deck.PPTX" counts.
bool is_template_name(std::string_view name) {
    for (std::string_view ext : {".potx", ".pptx", ".dotx", ".docx"})
        if (common::text::iends_with(name, ext)) return true;
    return false;
}

}  // namespace app_core::housekeep
