/*
 * Prepares a vault folder for an agent's session. For every agent it syncs the conventions files,
 * skills and agents; for Mistral it also writes Vibe's hook and configuration files and then asks
 * for the folder to be trusted. Trust comes last and only when both files are the app's own, since
 * it lets Vibe run the hook's command and apply the settings found there. Failures come back as
 * the error, while notices that don't stop the work go through the report callback.
 */
#include "app_core/harness_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "app_core/housekeep.hpp"
#include "app_core/skills.hpp"
#include "common/fs.hpp"
#include "common/process.hpp"
#include "common/read_below.hpp"
#include "common/utf8.hpp"
#include "harness/vibe/detect.hpp"
#include "toml_text.hpp"
#include "vault_core/guard.hpp"
#include "vault_files.hpp"

namespace app_core::session {
namespace {

constexpr std::string_view kHooksRel = ".vibe/hooks.toml";
constexpr std::string_view kConfigRel = ".vibe/config.toml";
// A settings file is a few lines; anything far larger is not read into memory.
constexpr std::size_t kMaxConfigSize = 4 * 1024 * 1024;

std::string io_text(std::string_view rel, int err) {
    return fmt::format("{}: {}", rel, common::error_text({err, std::generic_category()}));
}

// Whether the file is there at all (a link or a folder counts), or the system's sentence.
std::expected<bool, std::string> present(const std::filesystem::path& file, std::string_view rel) {
    // lstat doesn't follow links, so a dangling link counts as present and is not mistaken for a
    // free name.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(io_text(rel, errno));
}

// Expects at least one of the two flags to be set: with neither, the last text would blame the
// configuration.
std::string untrusted_message(const std::filesystem::path& root, bool hooks_foreign, bool config_foreign) {
    const std::string where = common::utf8::lossy(root.native());
    if (hooks_foreign && config_foreign)
        return fmt::format(
            "did not add {} to Vibe's trusted folders: .vibe/hooks.toml and .vibe/config.toml were not written by "
            "the app, and a hooks file from elsewhere would run its command; remove them to let the app write "
            "its own",
            where);
    if (hooks_foreign)
        return fmt::format(
            "did not add {} to Vibe's trusted folders: .vibe/hooks.toml was not written by the app, and a hooks "
            "file from elsewhere would run its command; remove it to let the app write its own",
            where);
    return fmt::format(
        "did not add {} to Vibe's trusted folders: .vibe/config.toml was not written by the app, and Vibe would "
        "apply its settings here; remove it to let the app write its own",
        where);
}

}  // namespace

// Inside single quotes a shell takes everything literally except the quote itself. Each one
// therefore closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s',
// and empty text becomes ''.
std::string shell_single_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// The text depends only on the two paths, so ensure_harness_files can build it again and compare
// it with the file on disk to tell whether the app wrote it. A change of wording here makes hook
// files written earlier count as foreign.
std::expected<std::string, std::string> vibe_hooks_text(const std::filesystem::path& executable,
                                                        const std::filesystem::path& root) {
    for (const auto* p : {&executable, &root})
        if (!common::utf8::valid(p->native()))
            return std::unexpected(fmt::format("{} can't be named in {}: the path is not UTF-8 text",
                                               common::utf8::lossy(p->native()), kHooksRel));
    // Quoted twice, for two readers: first each path for the shell, then the whole command as a
    // TOML string. Without the inner quotes a path with a space would split into two arguments.
    const std::string command = fmt::format("{} hook frontmatter {}", shell_single_quote(executable.native()),
                                            shell_single_quote(root.native()));
    return fmt::format(
        "# Written by the app (ADR-005): check frontmatter on files changed this turn.\n"
        "[[hooks]]\n"
        "name = \"frontmatter\"\n"
        "type = \"post_tool\"\n"
        "command = {}\n",
        detail::toml_basic(command));
}

// Adds the two settings only where the text doesn't mention them, so the user's own values stay
// and a second pass changes nothing. "a = 1" becomes the outside_workdir line, a blank line, "a =
// 1", a blank line and the [session_logging] table.
std::string merge_vibe_config(std::string text) {
    // Goes to the very front because a TOML key written after a table header would belong to that
    // table.
    if (text.find("outside_workdir") == std::string::npos) text.insert(0, "outside_workdir = \"deny\"\n\n");
    if (text.find("[session_logging]") == std::string::npos) {
        // Ends an unfinished last line first, or the new table's header would not be clearly set
        // off from it.
        if (!text.empty() && !text.ends_with('\n')) text += '\n';
        text += "\n[session_logging]\nenabled = false\n";
    }
    return text;
}

void print_housekeeping(std::string_view message) {
    const std::string line = fmt::format("housekeeping: {}\n", message);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Meant to be run again on the same folder: an existing hook file is left alone and the
// configuration is merged anew. An empty result means no failure, not that the folder is trusted;
// when a foreign file prevents that, only the reported message tells.
std::expected<void, std::string> ensure_harness_files(const std::filesystem::path& root, harness::HarnessId agent,
                                                      const std::optional<std::filesystem::path>& home,
                                                      const std::filesystem::path& executable, const Report& report) {
    // These steps return messages instead of errors, so a problem in one doesn't stop the others
    // or the Vibe setup below.
    for (auto* step : {&housekeep::sync_conventions_files, &skills::sync_skills, &skills::sync_agents})
        for (const auto& m : (*step)(root)) report(m);
    if (agent != harness::HarnessId::Mistral) return {};

    // From here on the resolved root is used throughout, so the hook's command, the files and the
    // trusted folder all name the same path.
    auto canon = detail::canonical_root(root);
    if (!canon) return std::unexpected(canon.error());
    if (auto made = vault_core::guard::make_parents(*canon, kHooksRel); !made) {
        // This kind of error stands here for a .vibe that is a link or no folder, and gets a
        // sentence of its own.
        if (made.error().kind() == vault_core::Error::Kind::UnknownDoc)
            return std::unexpected(std::string(".vibe is a link, or not a folder."));
        return std::unexpected(made.error().message());
    }

    // The hook file: written once, then never touched again.
    auto wanted_hooks = vibe_hooks_text(executable, *canon);
    // wanted_hooks may hold an error at this point. It ends the call only if the file has to be
    // written; with a file already there, it just makes that file count as foreign.
    auto hooks_there = present(*canon / kHooksRel, kHooksRel);
    if (!hooks_there) return std::unexpected(hooks_there.error());
    bool hooks_ours = true;
    if (!*hooks_there) {
        if (!wanted_hooks) return std::unexpected(wanted_hooks.error());
        if (auto w = detail::write_file(*canon, kHooksRel, *wanted_hooks); !w) return std::unexpected(w.error());
    } else {
        // Ours means an exact match with the text the app would write now. A file that can't be
        // read as text, or one naming another executable or root, counts as foreign.
        auto existing = detail::read_existing(*canon, kHooksRel);
        hooks_ours = wanted_hooks && existing && existing->state == detail::Existing::State::Text &&
                     existing->text == *wanted_hooks;
    }

    // The configuration: the app's default, or the user's with the two settings added.
    auto config_there = present(*canon / kConfigRel, kConfigRel);
    if (!config_there) return std::unexpected(config_there.error());
    // Stays true for an absent file, which gets the app's default text below.
    bool config_ours = true;
    std::string config{kVibeConfig};
    if (*config_there) {
        // The path is checked before the read, so settings reached through a link are refused and
        // neither read nor replaced.
        auto path = vault_core::guard::check(*canon, kConfigRel);
        if (!path) {
            if (path.error().kind() != vault_core::Error::Kind::UnknownDoc)
                return std::unexpected(path.error().message());
            return std::unexpected(fmt::format("{} is a link, or is behind one.", kConfigRel));
        }
        auto text = common::read_below(*canon, kConfigRel, kMaxConfigSize);
        if (!text && text.error().kind == common::ReadRefusal::Kind::TooLarge)
            return std::unexpected(fmt::format("{} is too large to be Vibe's settings.", kConfigRel));
        if (!text) return std::unexpected(text.error().message());
        // Compared before the merge, which moves the text away. Even a user's file that already
        // holds both settings is foreign, because its other settings would apply too.
        config_ours = *text == kVibeConfig;
        config = merge_vibe_config(std::move(*text));
    }
    // A foreign configuration is written back with the added settings as well, although the folder
    // isn't trusted afterwards.
    if (auto w = detail::write_file(*canon, kConfigRel, config); !w) return std::unexpected(w.error());

    if (!hooks_ours || !config_ours) {
        // Returns before trust_folder: trusting now would put a file the app didn't write into
        // effect.
        report(untrusted_message(*canon, !hooks_ours, !config_ours));
        return {};
    }
    // Either a home folder or VIBE_HOME is enough. With only the latter, trust_folder is given an
    // empty path as home.
    if (!home && !common::getenv_str("VIBE_HOME"))
        return std::unexpected(std::string("Vibe's settings can't be found: HOME is not set"));
    if (auto t = harness::vibe::detect::trust_folder(home.value_or(std::filesystem::path{}), *canon); !t)
        return std::unexpected(t.error().message());
    return {};
}

}  // namespace app_core::session
