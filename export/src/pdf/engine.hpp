#pragma once
// The layout engine, shared by its parts: flow.cpp (paragraphs), table.cpp, paginate.cpp (pages)
// and layout.cpp (pictures, the PDF surface).
#include <cairo.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pango/pangocairo.h>

#include "pdf/model.hpp"
#include "pdf/pictures.hpp"
#include "pdf/shape.hpp"

namespace doc_export::pdf_layout {

inline void set_rgb(cairo_t* cr, uint32_t c) {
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

// Column widths of a table in a column of `width`, and where the table starts.
struct Geometry {
    std::vector<double> grid;
    double x0 = 0;
};

std::optional<Geometry> geometry(const Table& t, double width);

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
    // A table's rows are laid out a batch at a time, so a table of any length holds only the rows
    // waiting to be placed.
    struct TableRows {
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

}  // namespace doc_export::pdf_layout
