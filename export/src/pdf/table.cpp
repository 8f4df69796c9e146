// Tables into slices: column widths, rows laid out a batch at a time, rows taller than a page cut into bands.
#include <cmath>
#include <tuple>

#include "pdf/engine.hpp"

namespace doc_export::pdf_layout {

std::optional<Geometry> geometry(const Table& t, double width) {
    size_t cols = t.grid.size();
    for (const auto& r : t.rows) {
        size_t n = 0;
        for (const auto& c : r.cells) n += static_cast<size_t>(c.span);
        cols = std::max(cols, n);
    }
    if (cols == 0 || t.rows.empty()) return std::nullopt;
    Geometry g;
    g.grid = t.grid;
    double total = 0;
    for (auto& w : g.grid) total += w;
    if (g.grid.size() < cols || total <= 0) {
        g.grid.assign(cols, width / static_cast<double>(cols));
        total = width;
    }
    double target = total;
    if (t.width_pct > 0)
        target = width * t.width_pct / 100.0;
    else if (t.width > 0)
        target = t.width;
    target = std::min(target, width - std::max(0.0, t.indent));
    if (std::abs(target - total) > 0.5)
        for (auto& w : g.grid) w *= target / total;
    g.x0 = t.indent;
    if (t.align == Align::Center)
        g.x0 = (width - target) / 2;
    else if (t.align == Align::Right)
        g.x0 = width - target;
    return g;
}

namespace {

struct CellBox {
    double x = 0, width = 0;
    std::optional<uint32_t> fill;
    Border top, left, bottom, right;
    std::shared_ptr<std::deque<Slice>> content;
    double content_height = 0;
    VAlign valign = VAlign::Top;
    bool clip = false;  // the content is taller than an exact-height row
};

// Draws a table row, or the band [from, to) of it: the content of a band is only the lines
// that stand in it, so no line is drawn twice across pages.
struct RowPainter {
    std::vector<CellBox> cells;
    double height, mt, ml, mb;

    // Extra height of the row goes above the content of a centred or bottom cell.
    double shift(const CellBox& c) const {
        const double spare = std::max(0.0, height - mt - mb - c.content_height);
        return c.valign == VAlign::Center ? spare / 2 : c.valign == VAlign::Bottom ? spare : 0;
    }

    // The vertical extent of every line of every cell, from the row's top.
    std::vector<std::pair<double, double>> lines() const {
        std::vector<std::pair<double, double>> out;
        for (const auto& c : cells) {
            if (!c.content) continue;
            double at = mt + shift(c);
            for (const auto& sl : *c.content) {
                at += sl.before;
                out.emplace_back(at, at + sl.height);
                at += sl.height;
            }
        }
        return out;
    }

    void paint(cairo_t* cr, double x, double y, double from, double to) const {
        for (const auto& c : cells)
            if (c.fill) {
                set_rgb(cr, *c.fill);
                cairo_rectangle(cr, x + c.x, y, c.width, height);
                cairo_fill(cr);
            }
        for (const auto& c : cells) {
            if (!c.content) continue;
            if (c.clip) {
                cairo_save(cr);
                cairo_rectangle(cr, x + c.x, y, c.width, height);
                cairo_clip(cr);
            }
            double at = y + mt + shift(c);
            for (const auto& sl : *c.content) {
                at += sl.before;
                const double top = at - y, bottom = top + sl.height;
                if (sl.draw && bottom > from + 0.01 && top < to - 0.01) sl.draw(cr, x + c.x + ml, at);
                at += sl.height;
            }
            if (c.clip) cairo_restore(cr);
        }
        // Edges of one width and colour go into one stroke.
        struct Edge {
            Border b;
            double x1, y1, x2, y2;
        };
        std::vector<Edge> edges;
        for (const auto& c : cells) {
            const double l = x + c.x, r = l + c.width, b = y + height;
            edges.push_back({c.top, l, y, r, y});
            edges.push_back({c.bottom, l, b, r, b});
            edges.push_back({c.left, l, y, l, b});
            edges.push_back({c.right, r, y, r, b});
        }
        std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
            return std::tie(a.b.width, a.b.color) < std::tie(b.b.width, b.b.color);
        });
        for (size_t i = 0; i < edges.size();) {
            size_t j = i;
            const Border& style = edges[i].b;
            for (; j < edges.size() && edges[j].b.width == style.width && edges[j].b.color == style.color; ++j)
                if (style.width > 0) {
                    cairo_move_to(cr, edges[j].x1, edges[j].y1);
                    cairo_line_to(cr, edges[j].x2, edges[j].y2);
                }
            if (style.width > 0) {
                set_rgb(cr, style.color);
                cairo_set_line_width(cr, style.width);
                cairo_stroke(cr);
            }
            i = j;
        }
    }
};

// A row taller than a page becomes bands, one per line where no line of any cell is cut, so
// that the flow fills each page with it (a single line taller than a page is cut at `room`).
void split_row(Slice row, const std::shared_ptr<const RowPainter>& painter, double room, std::deque<Slice>& out) {
    const auto lines = painter->lines();
    std::vector<double> cuts;
    for (const auto& [a, b] : lines) cuts.push_back(b);
    std::sort(cuts.begin(), cuts.end());
    double from = 0;
    while (from < row.height - 0.01) {
        double cut = std::min(row.height, from + room);
        for (double c : cuts) {
            if (c <= from + 0.01 || c >= cut) continue;
            bool clean = true;
            for (const auto& [a2, b2] : lines) clean = clean && !(a2 < c - 0.01 && c < b2 - 0.01);
            if (clean) {
                cut = c;
                break;
            }
        }
        Slice band;
        band.height = cut - from;
        band.before = from == 0 ? row.before : 0;
        band.draw = [painter, from, cut](cairo_t* cr, double x, double y) {
            cairo_save(cr);
            cairo_rectangle(cr, 0, y, 1e5, cut - from);
            cairo_clip(cr);
            painter->paint(cr, x, y - from, from, cut);
            cairo_restore(cr);
        };
        out.push_back(std::move(band));
        from = cut;
    }
}

}  // namespace

std::optional<Engine::TableRows> Engine::table_rows(const Table& t, double width, Flow& flow) {
    auto geo = geometry(t, width);
    if (!geo) return std::nullopt;
    TableRows tr;
    tr.t = &t;
    tr.geo = std::move(*geo);
    size_t lead = 0;
    while (lead < t.rows.size() && t.rows[lead].header) ++lead;
    tr.has_headers = lead > 0 && lead < t.rows.size();
    tr.before = flow.pending_after;
    flow.pending_after = 0;
    flow.prev_style.clear();
    flow.first = false;
    return tr;
}

void Engine::table_batch(TableRows& tr, size_t count, std::deque<Slice>& out) {
    const Table& t = *tr.t;
    std::deque<Slice> rows;
    for (size_t end = std::min(t.rows.size(), tr.next + count); tr.next < end; ++tr.next) {
        const size_t ri = tr.next;
        const Row& row = t.rows[ri];
        const bool last_row = ri + 1 == t.rows.size();
        std::vector<CellBox> cells;
        double content_h = 0;
        for_cells(row, tr.geo, [&](const Cell& c, size_t ci, double x, double w, bool last_col) {
            CellBox box;
            box.x = x;
            box.width = w;
            box.fill = c.fill;
            box.valign = c.valign;
            box.top = c.borders.top.value_or(ri == 0 ? t.top : t.inside_h);
            box.bottom = c.borders.bottom.value_or(last_row ? t.bottom : t.inside_h);
            box.left = c.borders.left.value_or(ci == 0 ? t.left : t.inside_v);
            box.right = c.borders.right.value_or(last_col ? t.right : t.inside_v);
            if (!c.merged_below) {
                auto [h, content] = stack(c.blocks, std::max(1.0, box.width - t.margin_left - t.margin_right));
                box.content = content;
                box.content_height = h;
                content_h = std::max(content_h, h);
            }
            cells.push_back(std::move(box));
        });
        double height = content_h + t.margin_top + t.margin_bottom;
        if (row.exact_height && row.min_height > 0)
            height = row.min_height;
        else
            height = std::max(height, row.min_height);
        Slice s;
        s.height = height;
        s.header_row = tr.in_header && row.header;
        if (!s.header_row) tr.in_header = false;
        s.keep_next = s.header_row;
        const double mt = t.margin_top, ml = t.margin_left;
        for (auto& c : cells) c.clip = c.content_height > height - t.margin_top - t.margin_bottom + 0.01;
        auto painter =
            std::make_shared<const RowPainter>(RowPainter{std::move(cells), height, mt, ml, t.margin_bottom});
        s.draw = [painter](cairo_t* cr, double x, double y) { painter->paint(cr, x, y, 0, painter->height); };
        if (s.header_row) tr.headers->push_back(s);
        double header_h = 0;
        for (const auto& h : *tr.headers) header_h += h.height;
        const double room = body_height_ - (s.header_row ? 0 : header_h);
        if (body_height_ > 0 && room > 36 && height > room) {
            split_row(std::move(s), painter, room, rows);
            continue;
        }
        rows.push_back(std::move(s));
    }
    for (auto& s : rows) {
        if (tr.first) s.before = tr.before;
        tr.first = false;
        if (tr.has_headers && !s.header_row) s.headers = tr.headers;
        out.push_back(std::move(s));
    }
}

void Engine::table(const Table& t, double width, Flow& flow, std::deque<Slice>& out) {
    auto tr = table_rows(t, width, flow);
    if (tr) table_batch(*tr, t.rows.size(), out);
}

}  // namespace doc_export::pdf_layout
