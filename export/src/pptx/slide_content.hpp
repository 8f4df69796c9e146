#pragma once
// Deck slides as the PowerPoint writer's content (not public).
#include <cstdint>

#include "doc_export/deck.hpp"
#include "pptx/writer.hpp"

namespace doc_export {

// One slide as the writer's content, for a slide of cx by cy EMU.
pptx_writer::SlideContent slide_content(const Slide& s, std::uint32_t cx, std::uint32_t cy, const Brand& brand);

}  // namespace doc_export
