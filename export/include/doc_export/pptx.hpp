#pragma once
// The colour rule of the PowerPoint export, for tools that show what a brand's accent becomes.
#include <string>
#include <string_view>

namespace doc_export {

// The accent darkened (hue kept) until white text on it reaches a WCAG contrast of 4.5.
std::string contrast_accent(std::string_view accent);

}  // namespace doc_export
