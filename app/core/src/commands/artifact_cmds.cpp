// The artifact and export commands: showing HTML artifacts, preparing them for slide capture,
// and writing artifacts and markdown documents out as export files.
#include <mutex>
#include <nlohmann/json.hpp>

#include "app_core/paths.hpp"
#include "app_core/session.hpp"
#include "bodies.hpp"
#include "common/text.hpp"
#include "doc_export/scene.hpp"
#include "export_hook.hpp"
#include "file_text.hpp"
#include "vault_core/artifact.hpp"
#include "vault_mcp/exports.hpp"
#include "vault_steps.hpp"

namespace app_core::commands {

namespace {
// Guards render_hook, which export_doc may be calling while another thread replaces it.
std::mutex hook_mu;
std::function<void()> render_hook;
}  // namespace

// export_doc runs the hook with hook_mu held, so a hook must not call this function, or it would
// wait for itself. Passing an empty function turns the hook off.
void set_export_render_hook(std::function<void()> hook) {
    std::lock_guard lock(hook_mu);
    render_hook = std::move(hook);
}

}  // namespace app_core::commands

namespace app_core::commands::bodies {

namespace {

namespace exports = vault_mcp::exports;
using session::Session;
using vault_core::events::Actor;

constexpr std::string_view kOtherVault =
    "Another vault was opened while this export was being made, so it wasn’t saved. Open the vault again and export "
    "once more.";

// The artifact's place, checked under the session lock; everything after works without it.
std::expected<ArtifactReal, std::string> artifact_step(Context& ctx, const std::string& path) {
    return with_vault(*ctx.state.session, [&](Session& s) { return artifact_real(s.vault.root, path); });
}

// The text of the artifact the call's "path" names, read on the blocking pool and handed to `use`.
template <class Use>
Answer on_artifact_text(Context& ctx, Args& args, Use use) {
    auto path = args.text("path");
    if (!args.ok()) return std::unexpected(args.error());
    auto art = artifact_step(ctx, path);
    if (!art) return std::unexpected(art.error());
    // The lambda may refer to locals because blocking returns the lambda's own answer, so this
    // function is still on the stack while it runs.
    return ctx.dispatcher.blocking([&]() -> Answer {
        auto text = read_text(art->root, art->real, path);
        if (!text) return std::unexpected(text.error());
        return use(std::move(*text));
    });
}

// Writes an artifact export with the export service's own writer and answers its summary.
Answer write_and_summarise(const std::filesystem::path& root, exports::Result<exports::Rendered> rendered) {
    // The rendering's error is passed on here, which lets callers hand over the result unchecked.
    // The summary is given only once the file has been written.
    if (!rendered) return std::unexpected(rendered.error());
    if (auto w = exports::write(root, *rendered); !w) return std::unexpected(w.error());
    return common::ojson(exports::summary(*rendered));
}

// " .HTML " gives "html".
std::string normalise_format(std::string_view format) {
    // White space goes first, so that dots behind it are found, and then all leading dots. ".
    // html" keeps its inner space and is refused later as an unknown format.
    std::string_view f = common::text::trim_white(format);
    while (f.starts_with('.')) f.remove_prefix(1);
    return common::text::ascii_lower(f);
}

}  // namespace

Answer read_artifact(Context& ctx, const Invocation&, Args& args) {
    return on_artifact_text(ctx, args, [](std::string text) -> Answer { return text; });
}

Answer artifact_meta(Context& ctx, const Invocation&, Args& args) {
    return on_artifact_text(ctx, args, [](const std::string& text) -> Answer {
        auto meta = vault_core::artifact::parse_artifact_meta(text);
        // An artifact without readable metadata is no error: the answer is null.
        if (!meta) return nullptr;
        return vault_core::artifact::to_json(*meta);
    });
}

// Checks run in a fixed order: argument types, then the artifact's place, then the format. A call
// with both a bad path and a bad format therefore reports the path.
Answer export_artifact(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    auto format = args.text("format");
    if (!args.ok()) return std::unexpected(args.error());
    auto art = artifact_step(ctx, path);
    if (!art) return std::unexpected(art.error());
    const std::string f = normalise_format(format);
    // The message shows the normalised format, so " .PDF " is reported as pdf.
    if (f != "html" && f != "pptx") return std::unexpected("an artifact exports to html or pptx, not " + f);
    return ctx.dispatcher.blocking([&]() -> Answer {
        // The generic form has forward slashes on every platform, as vault paths are written.
        const std::string rel = art->rel.generic_string();
        return write_and_summarise(
            art->root, f == "html" ? exports::artifact_html(art->root, rel) : exports::artifact_pptx(art->root, rel));
    });
}

// Answers the prepared HTML as a string for the caller to work with, where the export commands
// answer a summary of a written file.
Answer prepare_artifact_capture(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    if (!args.ok()) return std::unexpected(args.error());
    auto art = artifact_step(ctx, path);
    if (!art) return std::unexpected(art.error());
    return ctx.dispatcher.blocking([&]() -> Answer {
        auto html = exports::artifact_capture_html(art->root, art->rel.generic_string());
        if (!html) return std::unexpected(html.error());
        return std::move(*html);
    });
}

Answer export_artifact_scene(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    auto raw = args.scene("scene");
    if (!args.ok()) return std::unexpected(args.error());
    // args.scene has checked this JSON already but returns it unread; this second read gives the
    // scene object that the PowerPoint writer needs.
    auto scene = doc_export::read_scene(nlohmann::json(raw));
    if (!scene) return std::unexpected(scene.error());
    auto art = artifact_step(ctx, path);
    if (!art) return std::unexpected(art.error());
    return ctx.dispatcher.blocking([&]() -> Answer {
        return write_and_summarise(art->root,
                                   exports::artifact_pptx_scene(art->root, art->rel.generic_string(), *scene));
    });
}

// Works in three steps so that slow rendering doesn't hold the session: note the vault's root and
// id, render on the blocking pool, then take the session again and write. The vault can change in
// between, so the last step compares it with the noted one.
Answer export_doc(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    auto format = args.text("format");
    if (!args.ok()) return std::unexpected(args.error());
    // The vault the export is made from: the write goes to that vault or nowhere.
    struct Origin {
        std::filesystem::path root;
        std::string vault_id;
    };
    // Copies the root and id out, because the session may be replaced once with_vault has
    // returned.
    auto origin = with_vault(*ctx.state.session, [](Session& s) {
        return Origin{s.vault.root, s.vault.state.vault_id};
    });
    if (!origin) return std::unexpected(origin.error());
    // Filled from inside the blocking call, whose Answer carries only JSON and not the rendered
    // bytes. The null it answers just means that rendering worked, so past the check on made this
    // holds a value.
    std::optional<exports::Rendered> rendered;
    auto made = ctx.dispatcher.blocking([&]() -> Answer {
        auto r = exports::render(origin->root, path, format);
        if (!r) return std::unexpected(r.error());
        rendered = std::move(*r);
        return nullptr;
    });
    if (!made) return std::unexpected(made.error());
    {
        // Runs at the one point where the export is rendered but the session isn't yet taken
        // again, which is where a change of vault matters.
        std::lock_guard lock(hook_mu);
        if (render_hook) render_hook();
    }
    auto written = with_vault(*ctx.state.session, [&](Session& s) -> std::expected<void, std::string> {
        // Both must match: another vault placed in the same folder has the same root but a
        // different id, and a copy elsewhere may have the same id but a different root.
        if (s.vault.root != origin->root || s.vault.state.vault_id != origin->vault_id)
            return std::unexpected(std::string(kOtherVault));
        // Unlike the artifact exports, this write goes through the open vault, with the user as
        // its actor, and so has to happen inside with_vault.
        if (auto w = s.vault.write_export(rendered->path, rendered->bytes, Actor::user()); !w)
            return std::unexpected(w.error().message());
        // Comes after the write, so a failed write leaves no record of an export that doesn't
        // exist.
        return exports::record(origin->root, *rendered);
    });
    if (!written) return std::unexpected(written.error());
    return common::ojson(exports::summary(*rendered));
}

// A path without exports gives an empty array. The path is passed on as given, without the
// artifact check the other commands make.
Answer exports_of(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    if (!args.ok()) return std::unexpected(args.error());
    auto root = root_step(ctx);
    if (!root) return std::unexpected(root.error());
    return ctx.dispatcher.blocking([&]() -> Answer {
        common::ojson out = common::ojson::array();
        for (const auto& info : exports::exports_of(*root, path)) out.push_back(exports::to_json(info));
        return out;
    });
}

}  // namespace app_core::commands::bodies
