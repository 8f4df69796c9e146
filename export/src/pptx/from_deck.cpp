// Decks as PowerPoint: the slides a deck reader found become the writer's content and are
// built into a package. The readers know nothing of PowerPoint; this is where the two meet.
#include "doc_export/deck.hpp"
#include "pptx/build.hpp"

namespace doc_export {

Result<Bytes> pptx(std::string_view markdown, const std::optional<std::filesystem::path>& template_path,
                   const Brand& brand) {
    auto slides = markdown_slides(markdown);
    if (!slides) return std::unexpected(slides.error());
    return build_pptx(*slides, template_path, brand);
}

Result<PptxExport> pptx_from_html(std::string_view html, const std::vector<std::string>& sources,
                                  const std::optional<std::filesystem::path>& template_path, const Brand& brand) {
    auto read = html_slides(html);
    if (!read) return std::unexpected(read.error());
    if (!sources.empty()) read->slides.push_back({"Sources", "", sources, {}, {}});
    auto bytes = build_pptx(read->slides, template_path, brand);
    if (!bytes) return std::unexpected(bytes.error());
    PptxExport out{std::move(*bytes), {}};
    if (read->visuals)
        out.warnings.emplace_back("Inline graphics and images aren’t included in the PowerPoint export.");
    return out;
}

}  // namespace doc_export
