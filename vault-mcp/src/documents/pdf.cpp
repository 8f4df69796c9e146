// PDF text, page by page, through poppler.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <poppler/cpp/poppler-version.h>

#include <climits>
#include <memory>
#include <mutex>

#include "documents/internal.hpp"

namespace vault_mcp::documents {

namespace {

// poppler reports damaged objects on standard error as it meets them; the conversion's own
// warnings say what matters, so its chatter is dropped.
void quiet_poppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

std::string pdf_label() {
    return "poppler " + poppler::version_string();
}

Step<Converted> convert_pdf(std::string_view bytes, int plain_above) {
    quiet_poppler();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected("the file is larger than 2 GB");
    // Opening with empty passwords: a document whose user password is empty opens as it is.
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc) return std::unexpected("the file can't be opened as a PDF");
    Converted c{"page", {}, pdf_label(), {}};
    if (doc->is_locked()) {
        c.warnings.push_back("password-protected: the app can't open it");
        return c;
    }
    const int n = doc->pages();
    if (n < 0) return std::unexpected("its pages can't be counted");
    // Our extractor gives reading-order text either way; only the note to the agent differs.
    if (n > plain_above) c.warnings.push_back(std::to_string(n) + " pages, so plain text, without headings or tables");
    c.parts.reserve(static_cast<std::size_t>(n));
    bool any_text = false;
    for (int k = 0; k < n; ++k) {
        std::unique_ptr<poppler::page> page(doc->create_page(k));
        if (!page) {
            c.parts.emplace_back();
            c.warnings.push_back("page " + std::to_string(k + 1) + " can't be read: the page can't be opened");
            continue;
        }
        auto utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        c.parts.push_back(tidy(std::string_view(utf8.data(), utf8.size())));
        any_text = any_text || !c.parts.back().empty();
    }
    if (n >= 1 && !any_text) c.warnings.push_back("no text could be read: the pages may be scanned images");
    return c;
}

}  // namespace vault_mcp::documents
