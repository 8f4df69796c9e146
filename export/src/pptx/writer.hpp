#pragma once
// A small PresentationML package writer: theme, one slide master with its layouts, slides with
// a title, bullet paragraphs, a table and speaker notes, notes slides, content types,
// relationships and core properties. The export passes edit its output as text afterwards.
// Not public.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc_export/office.hpp"

namespace doc_export::pptx_writer {

// The writer's layouts, numbered as their parts (slideLayout{N}.xml).
enum class Layout { TitleSlide = 1, TitleAndContent = 2, TitleOnly = 3, SectionHeader = 4, Blank = 5 };

struct Cell {
    std::string text;
    bool bold = false;
    std::optional<std::string> fill;   // background, six hex digits
    std::optional<std::string> color;  // text colour, six hex digits
};

struct Table {
    std::vector<std::vector<Cell>> rows;
    std::vector<std::uint32_t> col_widths;  // EMU
    std::int64_t x = 0;                     // top-left corner, EMU
    std::int64_t y = 0;
};

struct SlideContent {
    std::string title;
    Layout layout = Layout::TitleAndContent;
    std::vector<std::string> bullets;
    std::optional<Table> table;
    std::string notes;  // line feeds separate paragraphs
};

// The built-in Office theme: its colour scheme and fonts.
struct Theme {
    std::string accent1 = "4472C4";
    std::string accent2 = "ED7D31";
    std::string major_font = "Calibri Light";
    std::string minor_font = "Calibri";
};

struct Settings {
    Theme theme;
    // The page the master and layouts are drawn for: 16:9, 13.333 by 7.5 inches.
    std::uint32_t width = 12192000;
    std::uint32_t height = 6858000;
};

// The package's parts in archive order, for passes that edit them before packing.
Result<Entries> build_parts(const std::string& title, const std::vector<SlideContent>& slides,
                            const Settings& settings = {});

// The package bytes.
Result<Bytes> build(const std::string& title, const std::vector<SlideContent>& slides, const Settings& settings = {});

}  // namespace doc_export::pptx_writer
