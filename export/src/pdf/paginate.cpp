// Slices placed on pages, with the header and footer of each.
#include "pdf/engine.hpp"

namespace doc_export::pdf_layout {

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

}  // namespace doc_export::pdf_layout
