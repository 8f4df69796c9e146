#include "pdf/layout.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <stb_image.h>

#include "pdf/pictures.hpp"
#include "pdf/shape.hpp"

namespace doc_export::pdf_layout {

namespace {

void set_rgb(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

// One unbreakable strip of the flow: a line of a paragraph or a table row.
struct Slice {
    double before = 0;  // space above it, dropped at the top of a page
    double height = 0;
    bool keep_next = false;
    bool page_break = false;
    bool header_row = false;
    std::shared_ptr<const std::vector<Slice>> headers;  // table rows repeated on a new page
    std::function<void(cairo_t*, double x, double y)> draw;
};

// Spacing carried from one block to the next.
struct Flow {
    double pending_after = 0;
    std::string prev_style;
    bool first = true;
};

std::string escape_attr(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Column widths of a table in a column of `width`, and where the table starts.
struct Geometry {
    std::vector<double> grid;
    double x0 = 0;
};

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

// Calls `fn(cell, ci, x, width, last_col)` for each cell of a row that has a place in the grid.
template <class Fn>
void for_cells(const Row& row, const Geometry& g, Fn&& fn) {
    const size_t cols = g.grid.size();
    size_t col = 0;
    for (size_t ci = 0; ci < row.cells.size() && col < cols; ++ci) {
        const Cell& c = row.cells[ci];
        double x = g.x0, w = 0;
        for (size_t k = 0; k < col; ++k) x += g.grid[k];
        const size_t span = std::min(static_cast<size_t>(c.span), cols - col);
        for (size_t k = col; k < col + span; ++k) w += g.grid[k];
        col += span;
        fn(c, ci, x, w, col >= cols);
    }
}

// The slices a laid-out document keeps to be drawn once its page count is known (some thousand
// pages); a longer one is laid out again instead.
constexpr size_t kMaxPlannedSlices = 100000;

class Engine {
public:
    // `keep_deflated`: plain PNG pictures go into the PDF as their own deflated data.
    Engine(const Document& doc, std::vector<std::string>& warnings, bool keep_deflated)
        : doc_(doc), warnings_(warnings), keep_deflated_(keep_deflated) {
        ctx_ = make_context(pango_cairo_font_map_get_default());
    }

    std::expected<std::string, std::string> run();
    // Cairo's file was not laid out as the splice expects: run again without deflated pictures.
    bool splice_failed() const { return splice_failed_; }

private:
    void warn(const std::string& w) {
        if (std::find(warnings_.begin(), warnings_.end(), w) == warnings_.end()) warnings_.push_back(w);
    }

    cairo_surface_t* image(const Image& img);
    // Decodes the document's pictures on worker threads before the flow meets them.
    void predecode();
    std::shared_ptr<const ParaBox> shape(const Paragraph& p, double width);
    void block(const Block& b, double width, Flow& flow, std::deque<Slice>& out);
    void blocks(const std::vector<Block>& bs, double width, Flow& flow, std::deque<Slice>& out);
    // Shapes the body's self-contained paragraphs on worker threads before the flow needs them.
    struct Job {
        const Paragraph* p;
        double width;
        std::string key;
    };
    void collect(std::span<const Block> bs, double width, std::vector<Job>& jobs,
                 std::unordered_set<std::string>& seen);
    void preshape(double width);
    // A batch of paragraphs shaped on the workers while the flow lays out the one before.
    struct Batch {
        std::vector<Job> jobs;
        std::vector<std::shared_ptr<const ParaBox>> done;
        std::atomic<size_t> next{0};
        double width = 0;
        size_t until = 0;  // the body blocks it covers end here
        std::vector<std::jthread> workers;
    };
    // The next batch from shaped_until_, its workers started; none when too small to be worth them.
    std::unique_ptr<Batch> launch(double width);
    void paragraph(const Paragraph& p, double width, Flow& flow, std::deque<Slice>& out);
    void table(const Table& t, double width, Flow& flow, std::deque<Slice>& out);
    struct TableRows;
    std::optional<TableRows> table_rows(const Table& t, double width, Flow& flow);
    void table_batch(TableRows& tr, size_t count, std::deque<Slice>& out);
    // A block list stacked without page breaks (a cell, the header, the footer).
    std::pair<double, std::shared_ptr<std::deque<Slice>>> stack(const std::vector<Block>& bs, double width);
    static void draw_stack(const std::deque<Slice>& s, cairo_t* cr, double x, double y);
    // The body area of a page, with the header and footer shaped for the page count at hand.
    struct Frame {
        double width = 0, top = 0, bottom = 0;
        bool operator==(const Frame&) const = default;
    };
    Frame frame();
    // The pages as laid out: each placed slice and where.
    struct Plan {
        std::vector<std::vector<std::pair<Slice, double>>> pages;
        bool overflow = false;  // too long to keep: lay it out again
    };
    void draw_furniture(cairo_t* cr, const Frame& f, int page);
    void place(cairo_t* cr, const Frame& f, const Slice& s, double at);
    void draw_plan(cairo_t* cr, const Frame& f, Plan& plan);
    // Lays the body out on pages: drawn on `cr` when given, and kept in `plan` when given. Returns
    // the page count.
    int paginate(cairo_t* cr, Plan* plan = nullptr);

    const Document& doc_;
    std::vector<std::string>& warnings_;
    std::unique_ptr<PangoContext, GUnref> ctx_;
    std::unordered_map<const std::string*, SurfacePtr> images_;
    bool keep_deflated_ = false;
    Splicer splicer_;
    bool splice_failed_ = false;
    std::unordered_map<std::string, std::shared_ptr<const ParaBox>> shaped_;
    // Paragraphs shaped ahead on worker threads, by paragraph, with the width they were shaped for.
    std::unordered_map<const Paragraph*, std::pair<double, std::shared_ptr<const ParaBox>>> preshaped_;
    size_t shaped_until_ = 0;  // body blocks handed to the workers so far
    std::vector<std::unique_ptr<PangoContext, GUnref>> worker_ctx_;
    int page_ = 1, total_ = 1;
    size_t decoded_bytes_ = 0;  // pixels of the pictures decoded so far
    std::unordered_map<const std::string*, Decoded> predecoded_;
    double body_height_ = 0;
    size_t ready_until_ = 0;  // body blocks whose paragraphs shaped ahead are at hand
    // Last, so that its workers are joined before what they use goes.
    std::unique_ptr<Batch> pending_;
};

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

void Engine::block(const Block& b, double width, Flow& flow, std::deque<Slice>& out) {
    if (const auto* p = std::get_if<Paragraph>(&b.v))
        paragraph(*p, width, flow, out);
    else if (const auto* t = std::get_if<Table>(&b.v))
        table(*t, width, flow, out);
    else {
        Slice s;
        s.page_break = true;
        out.push_back(std::move(s));
        flow.pending_after = 0;
    }
}

void Engine::blocks(const std::vector<Block>& bs, double width, Flow& flow, std::deque<Slice>& out) {
    for (const auto& b : bs) block(b, width, flow, out);
}

void Engine::collect(std::span<const Block> bs, double width, std::vector<Job>& jobs,
                     std::unordered_set<std::string>& seen) {
    for (const auto& b : bs) {
        if (const auto* p = std::get_if<Paragraph>(&b.v)) {
            if (!self_contained(*p)) continue;
            Job job{p, width, {}};
            if (cacheable(*p)) {
                job.key = cache_key(*p, width);
                if (shaped_.contains(job.key) || !seen.insert(job.key).second) continue;
            }
            jobs.push_back(std::move(job));
        } else if (const auto* t = std::get_if<Table>(&b.v)) {
            // A long table is shaped row by row as it is placed: shaping it all ahead would hold it all.
            size_t cells = 0;
            for (const auto& row : t->rows) cells += row.cells.size();
            if (cells > 2000) continue;
            const auto geo = geometry(*t, width);
            if (!geo) continue;
            for (const auto& row : t->rows)
                for_cells(row, *geo, [&](const Cell& c, size_t, double, double w, bool) {
                    if (!c.merged_below)
                        collect(c.blocks, std::max(1.0, w - t->margin_left - t->margin_right), jobs, seen);
                });
        }
    }
}

std::unique_ptr<Engine::Batch> Engine::launch(double width) {
    // A batch of blocks at a time keeps memory bounded. The flow waits for the first one, so it
    // is small: the later ones are shaped while the flow draws.
    auto b = std::make_unique<Batch>();
    std::unordered_set<std::string> seen;
    const auto& body = doc_.body;
    const size_t limit = shaped_until_ == 0 ? 256 : 1500;
    while (shaped_until_ < body.size() && b->jobs.size() < limit) {
        collect({&body[shaped_until_], 1}, width, b->jobs, seen);
        ++shaped_until_;
    }
    b->until = shaped_until_;
    const size_t threads = std::min<size_t>(8, std::max(1u, std::thread::hardware_concurrency()));
    if (b->jobs.size() < 64 || threads < 2) return nullptr;
    // Pango objects are never used by two threads at once: each worker has its own font map,
    // and its layouts reach the main thread only after it has been joined.
    while (worker_ctx_.size() < threads) {
        std::unique_ptr<PangoFontMap, GUnref> map(pango_cairo_font_map_new());
        worker_ctx_.push_back(make_context(map.get()));
    }
    b->width = width;
    b->done.resize(b->jobs.size());
    const ShapeEnv env{doc_.default_tab, body_height_, 1, 1, nullptr};
    for (size_t i = 0; i < threads; ++i)
        b->workers.emplace_back([b = b.get(), ctx = worker_ctx_[i].get(), env] {
            for (size_t j; (j = b->next.fetch_add(1)) < b->jobs.size();)
                b->done[j] = shape_paragraph(ctx, *b->jobs[j].p, b->jobs[j].width, env);
        });
    return b;
}

void Engine::preshape(double width) {
    // The flow waits only for the batch it has reached; the next one is shaped while this one
    // is laid out and drawn.
    if (!pending_ || pending_->width != width) {
        pending_.reset();
        ready_until_ = shaped_until_;
        pending_ = launch(width);
    }
    if (pending_) {
        pending_->workers.clear();  // joins them
        auto& b = *pending_;
        for (size_t j = 0; j < b.jobs.size(); ++j) {
            if (!b.jobs[j].key.empty() && shaped_.size() < kCacheLimit)
                shaped_.emplace(std::move(b.jobs[j].key), std::move(b.done[j]));
            else
                preshaped_[b.jobs[j].p] = {b.jobs[j].width, std::move(b.done[j])};
        }
        ready_until_ = b.until;
        pending_.reset();
    } else {
        ready_until_ = shaped_until_;
    }
    if (ready_until_ < doc_.body.size()) pending_ = launch(width);
}

std::shared_ptr<const ParaBox> Engine::shape(const Paragraph& p, double width) {
    // Short paragraphs recur (table cells, list items): the same text in the same style and
    // width is shaped once.
    std::string key;
    if (cacheable(p)) {
        key = cache_key(p, width);
        if (auto it = shaped_.find(key); it != shaped_.end()) return it->second;
    }
    if (auto it = preshaped_.find(&p); it != preshaped_.end() && it->second.first == width) {
        auto box = std::move(it->second.second);
        preshaped_.erase(it);
        return box;
    }
    ShapeEnv env{doc_.default_tab, body_height_, page_, total_, [this](const Image& img) { return image(img); }};
    auto box = shape_paragraph(ctx_.get(), p, width, env);
    if (!key.empty() && shaped_.size() < kCacheLimit) shaped_.emplace(std::move(key), box);
    return box;
}

void Engine::paragraph(const Paragraph& p, double width, Flow& flow, std::deque<Slice>& out) {
    const ParaStyle& st = p.style;
    const auto box = shape(p, width);
    const double hanging = st.first_line < 0 ? -st.first_line : 0;
    const double origin = st.left - hanging;

    double before = st.before;
    if (st.contextual && flow.prev_style == st.style_id) {
        before = 0;
        flow.pending_after = 0;
    }
    if (st.page_break_before && !flow.first) {
        Slice s;
        s.page_break = true;
        out.push_back(std::move(s));
        flow.pending_after = 0;
    }
    const double top_extra = st.top.width > 0 ? st.top.width + st.top.space : 0;
    const double bottom_extra = st.bottom.width > 0 ? st.bottom.width + st.bottom.space : 0;
    const size_t n = box->lines.size();
    for (size_t i = 0; i < n; ++i) {
        Slice s;
        const bool first = i == 0, last = i + 1 == n;
        s.before = first ? flow.pending_after + before : 0;
        const double pad_top = first ? top_extra : 0;
        s.height = box->lines[i].height + pad_top + (last ? bottom_extra : 0);
        // Widow and orphan control: the first two lines stay together, and so do the last two.
        const bool widow = st.widow_control && n >= 2 && (i == 0 || i + 2 == n);
        s.keep_next = (st.keep_lines && !last) || (st.keep_next && last) || widow;
        s.draw = [box, i, st, origin, width, pad_top, last, bottom_extra](cairo_t* cr, double x, double y) {
            const auto& L = box->lines[i];
            // Side borders stand outside the text by their space; the shading and the top and
            // bottom borders reach out to them.
            const Border &bl = st.border_left, &br = st.border_right;
            const double left = x + std::min(st.left, origin) - (bl.width > 0 ? bl.space + bl.width : 0);
            const double right = x + width - st.right + (br.width > 0 ? br.space + br.width : 0);
            const double full = L.height + pad_top + (last ? bottom_extra : 0);
            if (st.fill) {
                set_rgb(cr, *st.fill);
                cairo_rectangle(cr, left, y, right - left, full);
                cairo_fill(cr);
            }
            auto side = [&](const Border& b, double bx) {
                if (b.width <= 0) return;
                set_rgb(cr, b.color);
                cairo_set_line_width(cr, b.width);
                cairo_move_to(cr, bx, y);
                cairo_line_to(cr, bx, y + full);
                cairo_stroke(cr);
            };
            side(bl, left + bl.width / 2);
            side(br, right - br.width / 2);
            if (pad_top > 0) {
                set_rgb(cr, st.top.color);
                cairo_set_line_width(cr, st.top.width);
                cairo_move_to(cr, left, y + st.top.width / 2);
                cairo_line_to(cr, right, y + st.top.width / 2);
                cairo_stroke(cr);
            }
            const double ly = y + pad_top;
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, x + origin + L.x, ly + L.ascent);
            pango_cairo_show_layout_line(cr, L.line);
            for (const auto& link : box->links) {
                const int ls = L.line->start_index, le = L.line->start_index + L.line->length;
                const int a = std::max(link.start, ls), b = std::min(link.end, le);
                if (a >= b) continue;
                int xa = 0, xb = 0;
                pango_layout_line_index_to_x(L.line, a, FALSE, &xa);
                pango_layout_line_index_to_x(L.line, b, FALSE, &xb);
                const double x0 = x + origin + L.x + std::min(xa, xb) / kScale;
                const double w = std::abs(xb - xa) / kScale;
                const std::string attr = "rect=[" + std::to_string(x0) + " " + std::to_string(ly) + " " +
                                         std::to_string(w) + " " + std::to_string(L.height) + "] uri='" +
                                         escape_attr(link.uri) + "'";
                cairo_tag_begin(cr, CAIRO_TAG_LINK, attr.c_str());
                cairo_tag_end(cr, CAIRO_TAG_LINK);
            }
            if (last && bottom_extra > 0) {
                const double by = ly + L.height + st.bottom.space + st.bottom.width / 2;
                set_rgb(cr, st.bottom.color);
                cairo_set_line_width(cr, st.bottom.width);
                cairo_move_to(cr, left, by);
                cairo_line_to(cr, right, by);
                cairo_stroke(cr);
            }
        };
        out.push_back(std::move(s));
    }
    flow.pending_after = st.after;
    flow.prev_style = st.style_id;
    flow.first = false;
}

std::pair<double, std::shared_ptr<std::deque<Slice>>> Engine::stack(const std::vector<Block>& bs, double width) {
    auto slices = std::make_shared<std::deque<Slice>>();
    Flow flow;
    blocks(bs, width, flow, *slices);
    double h = 0;
    for (const auto& s : *slices) h += s.before + s.height;
    return {h + flow.pending_after, slices};
}

void Engine::draw_stack(const std::deque<Slice>& slices, cairo_t* cr, double x, double y) {
    for (const auto& s : slices) {
        y += s.before;
        if (s.draw) s.draw(cr, x, y);
        y += s.height;
    }
}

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

// A table's rows are laid out a batch at a time, so a table of any length holds only the rows
// waiting to be placed.
struct Engine::TableRows {
    const Table* t = nullptr;
    Geometry geo;
    std::shared_ptr<std::vector<Slice>> headers = std::make_shared<std::vector<Slice>>();
    bool has_headers = false;
    bool in_header = true;
    bool first = true;
    double before = 0;  // the space carried into the table's first slice
    size_t next = 0;
    bool done() const { return next >= t->rows.size(); }
};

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

Engine::Frame Engine::frame() {
    const Section& sec = doc_.section;
    Frame f;
    f.width = sec.page_width - sec.left - sec.right;
    const double head_h =
        std::max({stack(sec.header_blocks, f.width).first, stack(sec.first_header_blocks, f.width).first,
                  stack(sec.even_header_blocks, f.width).first});
    const double foot_h =
        std::max({stack(sec.footer_blocks, f.width).first, stack(sec.first_footer_blocks, f.width).first,
                  stack(sec.even_footer_blocks, f.width).first});
    // A header or footer taller than its margin pushes the body away, as in Word.
    f.top = std::max(sec.top, sec.header + head_h);
    f.bottom = sec.page_height - std::max(sec.bottom, sec.footer + foot_h);
    return f;
}

void Engine::draw_furniture(cairo_t* cr, const Frame& f, int page) {
    const Section& sec = doc_.section;
    page_ = page;
    const bool first = sec.title_page && page == 1, even = sec.even_pages && page % 2 == 0;
    auto [hh, h] = stack(first ? sec.first_header_blocks : even ? sec.even_header_blocks : sec.header_blocks, f.width);
    draw_stack(*h, cr, sec.left, sec.header);
    auto [fh, foot] = stack(first  ? sec.first_footer_blocks
                            : even ? sec.even_footer_blocks
                                   : sec.footer_blocks,
                            f.width);
    draw_stack(*foot, cr, sec.left, sec.page_height - sec.footer - fh);
}

void Engine::place(cairo_t* cr, const Frame& f, const Slice& s, double at) {
    const Section& sec = doc_.section;
    if (!s.draw) return;
    if (at + s.height > f.bottom + 0.01) {
        warn("A table row or image taller than a page was cut off at the foot of the page.");
        cairo_save(cr);
        cairo_rectangle(cr, 0, f.top, sec.page_width, f.bottom - f.top);
        cairo_clip(cr);
        s.draw(cr, sec.left, at);
        cairo_restore(cr);
    } else {
        s.draw(cr, sec.left, at);
    }
}

void Engine::draw_plan(cairo_t* cr, const Frame& f, Plan& plan) {
    for (size_t i = 0; i < plan.pages.size(); ++i) {
        draw_furniture(cr, f, static_cast<int>(i) + 1);
        for (const auto& [s, at] : plan.pages[i]) place(cr, f, s, at);
        cairo_show_page(cr);
        plan.pages[i].clear();  // what a page holds goes once it is drawn
    }
}

int Engine::paginate(cairo_t* cr, Plan* plan) {
    page_ = 1;
    const Frame f = frame();
    const double width = f.width, top = f.top, bottom = f.bottom;
    pending_.reset();  // joins the workers before their page height changes
    body_height_ = std::max(36.0, bottom - top);
    shaped_until_ = 0;
    ready_until_ = 0;

    double y = top;
    bool empty = true;
    // Space above the first line of a page is kept at the start and after a hard break, and
    // dropped after a break the flow made, as Word does.
    bool keep_gap = true;
    int page = 1;
    size_t kept = 0;  // slices in the plan
    auto begin_page = [&]() {
        y = top;
        empty = true;
        if (cr) draw_furniture(cr, f, page);
        if (plan) plan->pages.emplace_back();
    };
    auto end_page = [&]() {
        if (cr) cairo_show_page(cr);
        ++page;
    };
    auto place_slice = [&](Slice s, double at) {
        if (cr) place(cr, f, s, at);
        if (!plan || !s.draw) return;
        // Past its bound the plan is dropped, and the document is laid out again to be drawn.
        if (++kept > kMaxPlannedSlices) {
            plan->pages.clear();
            plan->overflow = true;
            plan = nullptr;
            return;
        }
        plan->pages.back().emplace_back(std::move(s), at);
    };

    std::deque<Slice> queue;
    Flow flow;
    size_t next_block = 0;
    std::optional<TableRows> table_in_progress;
    const auto& body = doc_.body;
    const double page_room = bottom - top;
    begin_page();
    for (;;) {
        // Enough slices to see the end of the first keep-together chain, or to know that it is
        // taller than a page (then its end does not matter): the look-ahead never passes a page.
        size_t chain = 0;
        double chain_h = 0;
        bool chain_known = false;
        while (true) {
            while (chain < queue.size()) {
                const Slice& c = queue[chain];
                chain_h += (chain == 0 ? 0 : c.before) + c.height;
                if (!c.keep_next || c.page_break || chain_h > page_room) {
                    chain_known = true;
                    break;
                }
                ++chain;
            }
            if (chain_known) break;
            page_ = page;
            if (table_in_progress) {
                table_batch(*table_in_progress, 16, queue);
                if (table_in_progress->done()) table_in_progress.reset();
                continue;
            }
            if (next_block >= body.size()) break;
            if (next_block >= ready_until_) preshape(width);
            if (const auto* t = std::get_if<Table>(&body[next_block].v)) {
                table_in_progress = table_rows(*t, width, flow);
                if (table_in_progress && table_in_progress->done()) table_in_progress.reset();
            } else {
                block(body[next_block], width, flow, queue);
            }
            ++next_block;
        }
        if (queue.empty()) break;
        const Slice& s = queue.front();
        if (s.page_break) {
            end_page();
            begin_page();
            keep_gap = true;
            queue.pop_front();
            continue;
        }
        const double gap = empty && !keep_gap ? 0 : s.before;
        const bool chain_fits_page = chain_h <= page_room;
        if (!empty && ((y + gap + chain_h > bottom + 0.01 && chain_fits_page) || y + gap + s.height > bottom + 0.01)) {
            end_page();
            begin_page();
            keep_gap = false;
            continue;
        }
        if (empty && s.headers && !s.header_row) {
            for (const auto& h : *s.headers) {
                place_slice(h, y);
                y += h.height;
            }
            empty = false;
        }
        const double at = y + (empty && !keep_gap ? 0 : s.before);
        const double height = s.height;
        place_slice(std::move(queue.front()), at);
        y = at + height;
        empty = false;
        queue.pop_front();
    }
    end_page();
    return page - 1;
}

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

}  // namespace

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
