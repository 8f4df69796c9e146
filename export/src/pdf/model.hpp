#pragma once
// The Word document as the PDF layout sees it: styles already resolved to plain values,
// lengths in points, colours as 0xRRGGBB.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace doc_export::pdf_layout {

struct RunStyle {
    std::string font = "Times New Roman";
    double size = 10;  // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool caps = false;
    bool hidden = false;  // not printed
    int vert = 0;         // 1 superscript, -1 subscript
    double letter_spacing = 0;
    std::optional<uint32_t> color;
    std::optional<uint32_t> highlight;
};

struct Border {
    double width = 0;  // 0: none
    uint32_t color = 0;
    double space = 0;
};

enum class Align { Left, Center, Right, Justify };

struct TabStop {
    enum class Kind { Left, Center, Right, Decimal, Clear };
    double pos = 0;  // from the text column's left edge
    Kind kind = Kind::Left;
};
enum class LineRule { Auto, Exact, AtLeast };

struct ParaStyle {
    Align align = Align::Left;
    double before = 0, after = 0;
    double line = 1;  // a factor for Auto, points otherwise
    LineRule rule = LineRule::Auto;
    double left = 0, right = 0, first_line = 0;  // first_line < 0: hanging
    bool keep_next = false, keep_lines = false, page_break_before = false, contextual = false;
    bool widow_control = false;  // no first or last line alone on a page
    Border top, bottom, border_left, border_right;
    std::optional<uint32_t> fill;
    std::vector<TabStop> tabs;  // custom stops, in order
    std::string style_id;
};

struct Image {
    std::shared_ptr<const std::string> bytes;  // as stored in the package
    std::string name;
    double width = 0, height = 0;  // points
};

struct Inline {
    enum class Kind { Text, Image, Break, Field };
    Kind kind = Kind::Text;
    std::string text;  // Text; for Field the instruction's first word (PAGE, NUMPAGES)
    RunStyle style;
    int link = -1;  // index into Paragraph::links
    Image image;
};

struct Paragraph {
    ParaStyle style;
    std::vector<Inline> inlines;
    std::string label;  // list number or bullet, drawn in the hanging indent
    RunStyle label_style;
    std::vector<std::string> links;
    RunStyle mark;  // the paragraph mark's run style: sets the height of an empty paragraph
};

struct PageBreak {};
struct Block;

struct CellBorders {
    std::optional<Border> top, left, bottom, right;
};

enum class VAlign { Top, Center, Bottom };

struct Cell {
    std::vector<Block> blocks;
    VAlign valign = VAlign::Top;
    int span = 1;
    bool merged_below = false;  // continues the cell above (vertical merge)
    std::optional<uint32_t> fill;
    CellBorders borders;
};

struct Row {
    std::vector<Cell> cells;
    bool header = false;
    double min_height = 0;
    bool exact_height = false;
};

struct Table {
    std::vector<double> grid;  // column widths
    std::vector<Row> rows;
    Border top, left, bottom, right, inside_h, inside_v;
    double margin_left = 5.4, margin_right = 5.4, margin_top = 0, margin_bottom = 0;
    double indent = 0;
    double width = 0;  // preferred width, 0 when the grid decides
    double width_pct = 0;
    Align align = Align::Left;
};

struct Block {
    std::variant<Paragraph, Table, PageBreak> v;
};

struct Section {
    double page_width = 612, page_height = 792;
    double top = 72, right = 90, bottom = 72, left = 90;
    double header = 36, footer = 36;
    std::vector<Block> header_blocks, footer_blocks;
    bool title_page = false;  // the first page has a header and footer of its own
    std::vector<Block> first_header_blocks, first_footer_blocks;
    bool even_pages = false;  // even pages have a header and footer of their own
    std::vector<Block> even_header_blocks, even_footer_blocks;
};

struct Document {
    Section section;
    std::vector<Block> body;
    double default_tab = 36;
    std::string title;
    std::vector<std::string> warnings;
};

}  // namespace doc_export::pdf_layout
