// Slide scenes the page sends for editable PowerPoint export.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "doc_export/scene.hpp"

// Parses the input as JSON, reads a scene from it and exports that scene to PowerPoint.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (256 << 10)) return 0;
    // With exceptions off, malformed JSON comes back as a discarded value instead of a throw.
    auto value = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (value.is_discarded()) return 0;
    if (auto scene = doc_export::read_scene(value)) (void)doc_export::pptx_from_scene(*scene, {"Source"});
    return 0;
}
