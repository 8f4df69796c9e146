// Paragraphs and block lists into slices, and the body's paragraphs shaped ahead on worker threads.
#include <cmath>

#include "pdf/engine.hpp"

namespace doc_export::pdf_layout {

namespace {

std::string escape_attr(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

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

}  // namespace doc_export::pdf_layout
