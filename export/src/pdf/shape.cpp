#include "pdf/shape.hpp"

#include <algorithm>

namespace doc_export::pdf_layout {

namespace {

void shape_renderer(cairo_t* cr, PangoAttrShape* attr, gboolean do_path, gpointer) {
    if (do_path || !attr->data) return;
    auto* img = static_cast<cairo_surface_t*>(attr->data);
    double x = 0, y = 0;
    cairo_get_current_point(cr, &x, &y);
    const double w = attr->logical_rect.width / kScale, h = attr->logical_rect.height / kScale;
    const int iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
    if (iw <= 0 || ih <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, x, y + attr->logical_rect.y / kScale);
    cairo_scale(cr, w / iw, h / ih);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

void add_style(PangoAttrList* list, const RunStyle& s, guint start, guint end) {
    auto add = [&](PangoAttribute* a) {
        a->start_index = start;
        a->end_index = end;
        pango_attr_list_insert(list, a);
    };
    // One font attribute per run: fewer attributes make itemising much cheaper.
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family_static(fd, s.font.c_str());
    double size = s.size;
    if (s.vert != 0) {
        size *= 0.65;
        add(pango_attr_rise_new(static_cast<int>((s.vert > 0 ? s.size * 0.35 : -s.size * 0.14) * kScale)));
    }
    pango_font_description_set_size(fd, static_cast<int>(size * kScale));
    if (s.bold) pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
    if (s.italic) pango_font_description_set_style(fd, PANGO_STYLE_ITALIC);
    add(pango_attr_font_desc_new(fd));
    pango_font_description_free(fd);
    if (s.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (s.strike) add(pango_attr_strikethrough_new(TRUE));
    if (s.caps) add(pango_attr_text_transform_new(PANGO_TEXT_TRANSFORM_UPPERCASE));
    if (s.letter_spacing != 0) add(pango_attr_letter_spacing_new(static_cast<int>(s.letter_spacing * kScale)));
    auto rgb16 = [](uint32_t c, int shift) { return static_cast<guint16>(((c >> shift) & 0xFF) * 257); };
    if (s.color) add(pango_attr_foreground_new(rgb16(*s.color, 16), rgb16(*s.color, 8), rgb16(*s.color, 0)));
    if (s.highlight)
        add(pango_attr_background_new(rgb16(*s.highlight, 16), rgb16(*s.highlight, 8), rgb16(*s.highlight, 0)));
}

}  // namespace

std::unique_ptr<PangoContext, GUnref> make_context(PangoFontMap* map) {
    std::unique_ptr<PangoContext, GUnref> ctx(pango_font_map_create_context(map));
    pango_cairo_context_set_resolution(ctx.get(), 72);
    // At 72 units per inch, rounding glyph positions to whole units would move letters by up
    // to half a point.
    pango_context_set_round_glyph_positions(ctx.get(), FALSE);
    cairo_font_options_t* opts = cairo_font_options_create();
    // Unhinted metrics: the layout must not depend on a screen's pixel grid.
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(ctx.get(), opts);
    cairo_font_options_destroy(opts);
    pango_cairo_context_set_shape_renderer(ctx.get(), shape_renderer, nullptr, nullptr);
    return ctx;
}

bool self_contained(const Paragraph& p) {
    for (const auto& in : p.inlines)
        if (in.kind == Inline::Kind::Image || in.kind == Inline::Kind::Field) return false;
    return true;
}

bool cacheable(const Paragraph& p) {
    size_t n = p.label.size();
    for (const auto& in : p.inlines) {
        if (in.kind == Inline::Kind::Image || in.kind == Inline::Kind::Field) return false;
        n += in.text.size();
    }
    return n <= 64;
}

namespace {

void put(std::string& key, double v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); }

void put(std::string& key, const RunStyle& s) {
    key += s.font;
    key += '\0';
    put(key, s.size);
    put(key, s.letter_spacing);
    key +=
        static_cast<char>(s.bold | s.italic << 1 | s.underline << 2 | s.strike << 3 | s.caps << 4 | (s.vert + 1) << 5);
    put(key, s.color ? static_cast<double>(*s.color) : -1.0);
    put(key, s.highlight ? static_cast<double>(*s.highlight) : -1.0);
}

}  // namespace

std::string cache_key(const Paragraph& p, double width) {
    std::string key;
    put(key, width);
    const ParaStyle& st = p.style;
    put(key, st.left);
    put(key, st.right);
    put(key, st.first_line);
    put(key, st.line);
    key += static_cast<char>(static_cast<int>(st.align) | static_cast<int>(st.rule) << 3);
    for (const auto& t : st.tabs) {
        put(key, t.pos);
        key += static_cast<char>(t.kind);
    }
    key += '\0';
    put(key, p.mark);
    key += p.label;
    key += '\0';
    put(key, p.label_style);
    for (const auto& in : p.inlines) {
        key += static_cast<char>(in.kind);
        key += in.text;
        key += '\0';
        put(key, in.style);
        key +=
            in.link >= 0 && static_cast<size_t>(in.link) < p.links.size() ? p.links[static_cast<size_t>(in.link)] : "";
        key += '\0';
    }
    return key;
}

std::shared_ptr<const ParaBox> shape_paragraph(PangoContext* ctx, const Paragraph& p, double width,
                                               const ShapeEnv& env) {
    const ParaStyle& st = p.style;
    auto box = std::make_shared<ParaBox>();
    box->layout.reset(pango_layout_new(ctx));
    PangoLayout* layout = box->layout.get();

    const double hanging = st.first_line < 0 ? -st.first_line : 0;
    const double origin = st.left - hanging;  // where the first line (or the list label) starts
    const double avail = std::max(1.0, width - origin - st.right);
    pango_layout_set_width(layout, static_cast<int>(avail * kScale));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_indent(layout, static_cast<int>((st.first_line < 0 ? -hanging : st.first_line) * kScale));
    switch (st.align) {
        case Align::Center:
            pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
            break;
        case Align::Right:
            pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
            break;
        case Align::Justify:
            pango_layout_set_justify(layout, TRUE);
            break;
        case Align::Left:
            break;
    }
    {
        PangoFontDescription* fd = pango_font_description_new();
        pango_font_description_set_family(fd, p.mark.font.c_str());
        pango_font_description_set_size(fd, static_cast<int>(p.mark.size * kScale));
        pango_layout_set_font_description(layout, fd);
        pango_font_description_free(fd);
    }
    std::string text;
    PangoAttrList* attrs = pango_attr_list_new();
    auto add_run = [&](std::string_view t, const RunStyle& s) {
        const auto start = static_cast<guint>(text.size());
        text += t;
        add_style(attrs, s, start, static_cast<guint>(text.size()));
    };
    if (!p.label.empty()) add_run(p.label + "\t", p.label_style);
    for (const auto& in : p.inlines) {
        const auto start = static_cast<int>(text.size());
        switch (in.kind) {
            case Inline::Kind::Text:
                add_run(in.text, in.style);
                break;
            case Inline::Kind::Break:
                add_run("\u2028", in.style);
                break;
            case Inline::Kind::Field:
                add_run(in.text == "NUMPAGES" ? std::to_string(env.total) : std::to_string(env.page), in.style);
                break;
            case Inline::Kind::Image: {
                cairo_surface_t* surface = env.image ? env.image(in.image) : nullptr;
                if (!surface) break;
                double w = in.image.width, h = in.image.height;
                if (w <= 0 || h <= 0) {
                    w = cairo_image_surface_get_width(surface) * 0.75;
                    h = cairo_image_surface_get_height(surface) * 0.75;
                }
                // Too wide for its column or too tall for a page: scaled down to fit, as a reader would see it.
                const double fit = std::min({1.0, avail / w, env.body_height > 0 ? env.body_height * 0.95 / h : 1.0});
                w *= fit;
                h *= fit;
                add_run("\uFFFC", in.style);
                PangoRectangle rect{0, static_cast<int>(-h * kScale), static_cast<int>(w * kScale),
                                    static_cast<int>(h * kScale)};
                PangoAttribute* a = pango_attr_shape_new_with_data(
                    &rect, &rect, cairo_surface_reference(surface),
                    [](gconstpointer d) -> gpointer {
                        return cairo_surface_reference(static_cast<cairo_surface_t*>(const_cast<gpointer>(d)));
                    },
                    [](gpointer d) { cairo_surface_destroy(static_cast<cairo_surface_t*>(d)); });
                a->start_index = static_cast<guint>(start);
                a->end_index = static_cast<guint>(text.size());
                pango_attr_list_insert(attrs, a);
                break;
            }
        }
        if (in.link >= 0 && static_cast<size_t>(in.link) < p.links.size() && static_cast<int>(text.size()) > start) {
            if (!box->links.empty() && box->links.back().end == start &&
                box->links.back().uri == p.links[static_cast<size_t>(in.link)])
                box->links.back().end = static_cast<int>(text.size());
            else
                box->links.push_back({start, static_cast<int>(text.size()), p.links[static_cast<size_t>(in.link)]});
        }
    }
    if (text.find('\t') != std::string::npos) {
        // Tab stops: the label's stop at the hanging indent, the paragraph's own stops, then
        // the document's default stops after the last of them.
        std::vector<std::pair<double, PangoTabAlign>> stops;
        if (!p.label.empty() && hanging > 0) stops.emplace_back(hanging, PANGO_TAB_LEFT);
        for (const auto& t : st.tabs) {
            const double pos = t.pos - origin;
            if (pos <= (stops.empty() ? 0 : stops.back().first + 0.5)) continue;
            stops.emplace_back(pos, t.kind == TabStop::Kind::Center    ? PANGO_TAB_CENTER
                                    : t.kind == TabStop::Kind::Right   ? PANGO_TAB_RIGHT
                                    : t.kind == TabStop::Kind::Decimal ? PANGO_TAB_DECIMAL
                                                                       : PANGO_TAB_LEFT);
        }
        const double last = stops.empty() ? 0 : stops.back().first;
        for (int k = 1; stops.size() < 64; ++k) {
            const double pos = k * env.default_tab - origin;
            if (pos > last + 0.5) stops.emplace_back(pos, PANGO_TAB_LEFT);
        }
        PangoTabArray* tabs = pango_tab_array_new(static_cast<gint>(stops.size()), FALSE);
        for (size_t i = 0; i < stops.size(); ++i)
            pango_tab_array_set_tab(tabs, static_cast<gint>(i), stops[i].second,
                                    static_cast<gint>(stops[i].first * kScale));
        pango_layout_set_tabs(layout, tabs);
        pango_tab_array_free(tabs);
    }
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);

    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        const double baseline = pango_layout_iter_get_baseline(it) / kScale;
        const double top = logical.y / kScale, natural = logical.height / kScale;
        double ascent = baseline - top, height = natural;
        if (st.rule == LineRule::Auto)
            height = natural * st.line;
        else if (st.rule == LineRule::Exact) {
            // Word keeps the descent and lets the line's top give way.
            height = st.line;
            ascent = std::max(0.0, st.line - (natural - ascent));
        } else
            height = std::max(natural, st.line);
        box->lines.push_back({pango_layout_iter_get_line_readonly(it), logical.x / kScale, ascent, height});
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return box;
}

}  // namespace doc_export::pdf_layout
