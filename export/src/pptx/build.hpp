#pragma once
// The PowerPoint package builder: slides, brand and an optional template to a PPTX file
// (not public; decks reach it through doc_export/deck.hpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc_export/deck.hpp"
#include "doc_export/office.hpp"
#include "doc_export/pptx.hpp"

namespace doc_export {

// The deck as a PresentationML package. Without a template the brand's colours, fonts, logo
// and footer are applied to the writer's own theme and master on a widescreen slide.
Result<Bytes> build_pptx(const std::vector<Slide>& slides, const std::optional<std::filesystem::path>& template_path,
                         const Brand& brand);

// The brand pass on a package the writer drew: widescreen size, title colour, logo and footer
// on the master, every slide refitted.
Result<Bytes> apply_brand_marks(std::string_view package, const Brand& brand, std::uint32_t width,
                                std::uint32_t height);

// Moves every shape of a slide part to the content column of a widescreen slide, keeps it
// above the bottom margin and lets body text shrink to fit.
std::string fit_widescreen_slide(std::string_view slide, std::uint32_t width, std::uint32_t height);

}  // namespace doc_export
