/*
 * Exports HTML artifacts from the vault as a self-contained page, a slide deck or a page for
 * capture. The path is checked and the file read as UTF-8 before anything is built from it.
 * Pictures are then inlined for the HTML results, while the slide results get the queries the page
 * cites as source lines. Except for the capture page, the result is a Rendered with an output path
 * already chosen but nothing written, so the caller still has to pass it to write().
 */
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "common/fs.hpp"
#include "common/utf8.hpp"
#include "doc_export/artifact.hpp"
#include "doc_export/deck.hpp"
#include "doc_export/scene.hpp"
#include "text_util.hpp"
#include "vault_core/image_path.hpp"
#include "vault_fs.hpp"
#include "vault_mcp/exports.hpp"

namespace vault_mcp::exports {

namespace {

struct Artifact {
    fs::path canonical;
    std::string html;
};

// The file is read by the resolved path that artifact_path() returned, not by the path the caller
// gave. Errors still name the caller's path.
Result<Artifact> read_artifact(const fs::path& root, std::string_view path) {
    auto canon = artifact_path(root, path);
    if (!canon) return std::unexpected(canon.error());
    auto text = vault_fs::read_canonical(*canon);
    if (!text) return std::unexpected(std::string(path) + ": " + text.error());
    if (!common::utf8::valid(*text)) return std::unexpected(std::string(path) + ": stream did not contain valid UTF-8");
    return Artifact{std::move(*canon), std::move(*text)};
}

// "artifacts/q3/page.html" gives "artifacts/q3", and a path without a slash gives an empty folder.
std::string base_folder(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string inline_vault_images(const fs::path& root, std::string_view html, std::string_view path) {
    // Each picture is opened here, without following a link and without waiting on a pipe, and
    // handed over by its descriptor's name, which stays open until the page is done; a file
    // larger than a read takes whole stays as written.
    std::vector<common::nofollow::Fd> open;
    return doc_export::inline_images(
        html, base_folder(path), [&root, &open](std::string_view src) -> std::expected<fs::path, std::string> {
            auto canon = image_path(root, src);
            if (!canon) return canon;
            auto fd = vault_fs::open_canonical(*canon);
            if (!fd) return std::unexpected(std::string(src) + ": " + fd.error());
            struct stat st {};
            // The size is taken from the open descriptor, so it belongs to the very file that will
            // be read, even if the path is replaced meanwhile. st_size is looked at only after
            // fstat() succeeded.
            if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > vault_fs::kMaxReadBytes)
                return std::unexpected(std::string(src) + " is too big to read");
            // The descriptor has to be stored before its name is returned: closing it when the
            // lambda ends would leave the name pointing at nothing.
            open.push_back(std::move(*fd));
            return fs::path(common::nofollow::fd_path(open.back().get()));
        });
}

// write() finds this note again by its exact wording when it has to rename an export. Change the
// sentence here and in render() and write() together, or a renamed export keeps a note with the
// old path.
void add_kept_note(Rendered& r, const OutputPath& out) {
    r.path = out.path;
    if (out.kept)
        r.notes.push_back(*out.kept + " was changed outside the app, so it was kept and this export is " + out.path);
}

}  // namespace

Result<fs::path> artifact_path(const fs::path& root, std::string_view path) {
    const std::string text(path);
    const fs::path rel(text);
    // The text alone is judged first, before the disk is touched. Any ".." piece is refused, even
    // in "artifacts/a/../b.html", which would stay inside the folder.
    bool plain =
        text.starts_with("artifacts/") && text.ends_with(".html") && !rel.has_root_name() && !rel.has_root_directory();
    for (const auto& part : rel)
        if (part == "..") plain = false;
    if (!plain) return std::unexpected("not an artifact: " + text);

    const fs::path full = root / rel;
    std::error_code ec;
    // This sees a link only in the last piece of the path. A linked folder higher up is caught by
    // the comparison of resolved paths below.
    if (fs::symlink_status(full, ec).type() == fs::file_type::symlink) return std::unexpected(text + " is a symlink");
    // canonical() needs the file to exist, so a missing artifact ends here with the system's error
    // text.
    const fs::path canonical = fs::canonical(full, ec);
    if (ec) return std::unexpected(text + ": " + common::error_text(ec));
    (void)fs::canonical(root / "artifacts", ec);
    if (ec) return std::unexpected(common::error_text(ec));
    // Compared with the vault's own artifacts folder, so a linked artifacts/ that points out of
    // the vault holds no artifact.
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return std::unexpected(common::error_text(ec));
    if (!vault_fs::inside(canonical, canonical_root / "artifacts"))
        return std::unexpected(text + " escapes artifacts/");
    return canonical;
}

Result<fs::path> image_path(const fs::path& root, std::string_view src) { return vault_core::image_path(root, src); }

// Lists the cited queries in the order of their first citation, one line per id. An id the query
// log doesn't know is left out without an error.
std::vector<std::string> artifact_sources(const fs::path& root, std::string_view html) {
    std::vector<std::string> ids;
    for (auto& id : log::cited(html))
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    std::vector<std::string> lines;
    for (const auto& id : ids)
        if (auto r = log::find(root, id))
            lines.push_back(r->id + ": " + format_source_files(*r) + " (" + collapse_space(r->sql) + ")");
    return lines;
}

Result<Rendered> artifact_html(const fs::path& root, std::string_view path) {
    auto art = read_artifact(root, path);
    if (!art) return std::unexpected(art.error());
    // std::move is only a cast here: the original HTML is moved from when no stamped page came
    // back, and is otherwise left alone.
    std::string page = doc_export::stamp_deck_shell(art->html).value_or(std::move(art->html));
    Rendered r;
    r.source = std::string(path);
    r.bytes = inline_vault_images(root, page, path);
    add_kept_note(r, output_path(root, path, "html"));
    return r;
}

Result<Rendered> artifact_pptx(const fs::path& root, std::string_view path) {
    auto art = read_artifact(root, path);
    if (!art) return std::unexpected(art.error());
    const auto sources = artifact_sources(root, art->html);
    auto deck = doc_export::pptx_from_html(art->html, sources, template_path(root, {"potx", "pptx"}), brand(root));
    if (!deck) return std::unexpected(deck.error());
    Rendered r;
    r.source = std::string(path);
    r.bytes = std::move(deck->bytes);
    // Assigned before add_kept_note() appends, since the assignment replaces the whole list.
    r.notes = std::move(deck->warnings);
    add_kept_note(r, output_path(root, path, "pptx"));
    return r;
}

// The slides come from the scene alone. The artifact is still read, both to check its path and to
// collect the sources it cites, and neither a template nor the brand is used.
Result<Rendered> artifact_pptx_scene(const fs::path& root, std::string_view path, const doc_export::SlideScene& scene) {
    auto art = read_artifact(root, path);
    if (!art) return std::unexpected(art.error());
    auto bytes = doc_export::pptx_from_scene(scene, artifact_sources(root, art->html));
    if (!bytes) return std::unexpected(bytes.error());
    Rendered r;
    r.source = std::string(path);
    r.bytes = std::move(*bytes);
    add_kept_note(r, output_path(root, path, "pptx"));
    return r;
}

// Returns the page itself rather than a Rendered, so no output path is chosen and there is nothing
// to log. Pictures are inlined last, into what is left once the deck shell and the scripts are
// gone.
Result<std::string> artifact_capture_html(const fs::path& root, std::string_view path) {
    auto art = read_artifact(root, path);
    if (!art) return std::unexpected(art.error());
    const std::string page = doc_export::strip_scripts(doc_export::strip_deck_shell(art->html));
    return inline_vault_images(root, page, path);
}

}  // namespace vault_mcp::exports
