#pragma once
// One paragraph shaped into lines by Pango, ready to be placed on pages and drawn.
#include <cairo.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

#include "pdf/model.hpp"

namespace doc_export::pdf_layout {

constexpr double kScale = PANGO_SCALE;
constexpr size_t kCacheLimit = 8192;

struct GUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

struct ParaBox {
    std::unique_ptr<PangoLayout, GUnref> layout;
    struct Line {
        PangoLayoutLine* line;
        double x, ascent, height;
    };
    std::vector<Line> lines;
    struct LinkRange {
        int start, end;
        std::string uri;
    };
    std::vector<LinkRange> links;
};

// What shaping needs beyond the paragraph: default tab stops, the page's body height (images
// taller are scaled down), the page numbers for fields, and decoded images (null: left out).
struct ShapeEnv {
    double default_tab = 36;
    double body_height = 0;
    int page = 1, total = 1;
    std::function<cairo_surface_t*(const Image&)> image;
};

// A context measuring in points with unhinted metrics, drawing inline images.
std::unique_ptr<PangoContext, GUnref> make_context(PangoFontMap* map);

std::shared_ptr<const ParaBox> shape_paragraph(PangoContext* ctx, const Paragraph& p, double width,
                                               const ShapeEnv& env);

// Only text, short enough to recur; fields and images depend on where they are drawn.
bool cacheable(const Paragraph& p);
// Everything that shapes a paragraph's lines.
std::string cache_key(const Paragraph& p, double width);
// Shaping needs nothing but the paragraph itself (no image, no page field).
bool self_contained(const Paragraph& p);

}  // namespace doc_export::pdf_layout
