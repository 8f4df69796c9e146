// Markdown into every exporter: Word, PDF (from the Word package), spreadsheet and deck.
#include <cstdint>
#include <string_view>

#include "doc_export/deck.hpp"
#include "doc_export/office.hpp"
#include "doc_export/pdf.hpp"
#include "doc_export/sheet.hpp"
#include "doc_export/word.hpp"

// Sends one markdown input of at most 64 KiB through the exporters with a default brand, feeding
// the Word bytes to the PDF step. LeakSanitizer looks up the suppressions function by name and
// ignores leaks whose stack matches either library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (64 << 10)) return 0;
    const std::string_view md(reinterpret_cast<const char*>(data), size);
    const doc_export::Brand brand;
    // PDF conversion is held to inputs of at most 8 KiB.
    if (auto word = doc_export::docx(md, std::nullopt, brand, {}); word && size <= (8 << 10))
        (void)doc_export::pdf(word->bytes);
    (void)doc_export::xlsx(md, brand);
    (void)doc_export::markdown_slides(md);
    (void)doc_export::pptx(md, std::nullopt, brand);
    return 0;
}
