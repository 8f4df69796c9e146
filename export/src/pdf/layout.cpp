#include "pdf/layout.hpp"

#include <cairo-pdf.h>
#include <stb_image.h>

#include <climits>

#include "pdf/engine.hpp"

namespace doc_export::pdf_layout {

void Engine::predecode() {
    std::vector<const Image*> all;
    std::unordered_set<const std::string*> seen;
    const Section& sec = doc_.section;
    for (const auto* bs : {&sec.header_blocks, &sec.footer_blocks, &sec.first_header_blocks, &sec.first_footer_blocks,
                           &sec.even_header_blocks, &sec.even_footer_blocks, &doc_.body})
        collect_images(*bs, all, seen);
    // Only what the budget of decoded pixels holds, by the pictures' stated sizes; the rest is
    // decoded when met, as before.
    std::vector<const Image*> jobs;
    size_t planned = 0;
    for (const auto* img : all) {
        int w = 0, h = 0, n = 0;
        const auto& bytes = *img->bytes;
        if (!stbi_info_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX)), &w, &h, &n))
            continue;
        const double scale = std::min(1.0, static_cast<double>(kMaxImageSide) / std::max(w, h));
        const double need = 4.0 * std::max(1.0, w * scale) * std::max(1.0, h * scale);
        if (planned + need > kMaxDecodedBytes) break;
        planned += static_cast<size_t>(need);
        jobs.push_back(img);
    }
    const size_t threads = std::min<size_t>({8, jobs.size(), std::max(1u, std::thread::hardware_concurrency())});
    if (jobs.size() < 2 || threads < 2) return;
    std::vector<Decoded> done(jobs.size());
    std::atomic<size_t> next{0};
    {
        std::vector<std::jthread> workers;
        for (size_t i = 0; i < threads; ++i)
            workers.emplace_back([&] {
                for (size_t j; (j = next.fetch_add(1)) < jobs.size();)
                    done[j] = decode_image(*jobs[j]->bytes, image_name(*jobs[j]), keep_deflated_);
            });
    }
    for (size_t j = 0; j < jobs.size(); ++j) predecoded_.emplace(jobs[j]->bytes.get(), std::move(done[j]));
}

cairo_surface_t* Engine::image(const Image& img) {
    auto it = images_.find(img.bytes.get());
    if (it != images_.end()) return it->second.get();
    Decoded d;
    if (auto pre = predecoded_.find(img.bytes.get()); pre != predecoded_.end()) {
        d = std::move(pre->second);
        predecoded_.erase(pre);
    } else {
        d = decode_image(*img.bytes, image_name(img), keep_deflated_);
    }
    if (d.surface && decoded_bytes_ + d.bytes > kMaxDecodedBytes) {
        d.surface.reset();
        d.warning = "The image " + image_name(img) + " is too large to draw, so it was left out.";
    }
    if (!d.warning.empty()) warn(d.warning);
    if (d.surface) decoded_bytes_ += d.bytes;
    if (d.surface && d.flate) splicer_.attach(d.surface.get(), std::move(d.flate));
    auto* raw = d.surface.get();
    images_.emplace(img.bytes.get(), std::move(d.surface));
    return raw;
}

namespace {

cairo_status_t write_to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

bool has_total_field(const std::vector<Block>& bs) {
    for (const auto& b : bs) {
        if (const auto* p = std::get_if<Paragraph>(&b.v)) {
            for (const auto& in : p->inlines)
                if (in.kind == Inline::Kind::Field && in.text == "NUMPAGES") return true;
        } else if (const auto* t = std::get_if<Table>(&b.v)) {
            for (const auto& r : t->rows)
                for (const auto& c : r.cells)
                    if (has_total_field(c.blocks)) return true;
        }
    }
    return false;
}

}  // namespace

std::expected<std::string, std::string> Engine::run() {
    const Section& sec = doc_.section;
    if (sec.page_width < 72 || sec.page_height < 72 || sec.page_width - sec.left - sec.right < 36)
        return std::unexpected("the document's page is too small to lay out");
    predecode();
    std::optional<Plan> plan;
    if (has_total_field(sec.header_blocks) || has_total_field(sec.footer_blocks) ||
        has_total_field(sec.first_header_blocks) || has_total_field(sec.first_footer_blocks) ||
        has_total_field(sec.even_header_blocks) || has_total_field(sec.even_footer_blocks)) {
        // The page count is only known once the body has been laid out: the pages are kept as
        // laid out, and drawn once the count is known.
        plan.emplace();
        page_ = 1;
        const Frame guessed = frame();
        total_ = paginate(nullptr, &*plan);
        page_ = 1;
        // The body stands as laid out unless the count changes the header's or footer's height
        // (a number with more digits wrapping a line), or the body shows the count itself.
        if (plan->overflow || frame() != guessed || has_total_field(doc_.body)) plan.reset();
    }
    std::string out;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(write_to_string, &out, sec.page_width, sec.page_height);
    if (!doc_.title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, doc_.title.c_str());
    cairo_t* cr = cairo_create(surface);
    if (plan) {
        page_ = 1;
        draw_plan(cr, frame(), *plan);
    } else {
        paginate(cr);
    }
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = drawn != CAIRO_STATUS_SUCCESS ? drawn : cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(std::string("the PDF could not be written: ") + cairo_status_to_string(status));
    if (!splicer_.empty() && !splicer_.splice(out)) splice_failed_ = true;
    return out;
}

std::expected<std::string, std::string> render(const Document& doc, std::vector<std::string>& warnings,
                                               bool deflated_pictures) {
    const auto before = warnings;
    if (deflated_pictures) {
        Engine engine(doc, warnings, true);
        auto out = engine.run();
        if (!engine.splice_failed()) return out;
    }
    warnings = before;
    Engine engine(doc, warnings, false);
    return engine.run();
}

}  // namespace doc_export::pdf_layout
