#pragma once
// The slide XML of a measured scene, written item by item (not public).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "doc_export/scene.hpp"

namespace doc_export {

std::string color_xml(const SceneColor& color);
// Empty for a run whose text is empty.
std::string run_xml(const TextRun& run);
// The item writers: nothing when the item is skipped. `sx`/`sy` are EMU per scene unit.
std::optional<std::string> shape_xml(const SceneShape& shape, double sx, double sy, std::uint32_t id);
std::optional<std::string> picture_xml(const SceneImage& image, double sx, double sy, std::uint32_t id,
                                       std::string_view rel_id);
std::optional<std::string> text_xml(const SceneText& text, double sx, double sy, std::uint32_t id);
std::optional<std::string> table_xml(const SceneTable& table, double sx, double sy, std::uint32_t id);
// The whole slide part around the written items.
std::string slide_part_xml(std::string_view background, std::string_view items);

// Replaces the first <p:sldSz .../> by the 16:9 widescreen size.
std::string set_widescreen_size(std::string_view presentation);

}  // namespace doc_export
