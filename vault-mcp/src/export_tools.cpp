/*
 * Starts the exports behind the tools and turns each outcome into a reply. The format is
 * normalised first, then the work is returned as BlockingWork that renders the file, and finish()
 * writes it, logs it and answers with a compact JSON summary.
 */
#include "export_tools.hpp"

#include "common/text.hpp"
#include "vault_mcp/exports.hpp"

namespace vault_mcp::export_tools {

namespace {

// Writes and records a finished export and answers its summary.
ToolReply finish(const std::filesystem::path& root, exports::Result<exports::Rendered> rendered) {
    if (!rendered) return ToolReply{rendered.error(), true};
    // write() may change the path and the notes, so the summary is taken only after it.
    if (auto w = exports::write(root, *rendered); !w) return ToolReply{w.error(), true};
    return ToolReply{common::dump_compact(exports::summary(*rendered)), false};
}

}  // namespace

std::string normalise_format(std::string_view format, bool lower) {
    auto f = common::text::trim_white(format);
    while (f.starts_with('.')) f.remove_prefix(1);
    return lower ? common::text::ascii_lower(f) : std::string(f);
}

ToolStep export_document(std::filesystem::path root, std::string path, std::string format) {
    return BlockingWork([root = std::move(root), path = std::move(path), format = std::move(format)](std::stop_token) {
        // Case is kept and render() compares formats exactly, so "PDF" is refused with the list of
        // allowed formats.
        return finish(root, exports::render(root, path, normalise_format(format, false)));
    });
}

ToolStep export_artifact(std::filesystem::path root, std::string path, std::string format) {
    std::string f = normalise_format(format, true);
    if (f != "html" && f != "pptx") return ToolReply{"an artifact exports to html or pptx, not " + f, true};
    return BlockingWork([root = std::move(root), path = std::move(path), f = std::move(f)](std::stop_token) {
        return finish(root, f == "html" ? exports::artifact_html(root, path) : exports::artifact_pptx(root, path));
    });
}

}  // namespace vault_mcp::export_tools
