// HTML artifacts: the capture copy's script stripping, the deck viewer stamp and slide reading.
#include <cstdint>
#include <string_view>

#include "doc_export/artifact.hpp"
#include "doc_export/deck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (256 << 10)) return 0;
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    (void)doc_export::strip_scripts(html);
    if (auto stamped = doc_export::stamp_deck_shell(html)) (void)doc_export::strip_deck_shell(*stamped);
    (void)doc_export::html_slides(html);
    return 0;
}
