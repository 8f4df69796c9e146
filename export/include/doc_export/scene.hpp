#pragma once
// The measured slide scene the web UI sends for an editable PowerPoint export: every box,
// picture, text run and table of an HTML deck at the position it was drawn, and the writers
// that turn it into PresentationML.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doc_export/office.hpp"

namespace doc_export {

// Colours are hex text as measured; the writer normalises them.
struct SceneColor {
    std::string hex;
    double alpha = 1;
};

struct SceneStroke {
    SceneColor color;
    double width = 0;
};

struct TextRun {
    std::string text;
    std::string font;
    double size = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    SceneColor color;
    double letter_spacing = 0;
};

struct TextParagraph {
    std::string align = "left";
    std::optional<double> line_height;
    double space_after = 0;
    std::vector<TextRun> runs;
};

struct SceneTableCell {
    std::vector<TextRun> runs;
    std::optional<SceneColor> fill;
    std::optional<SceneStroke> border;
    std::string align = "left";
    std::uint32_t col_span = 1;
    std::uint32_t row_span = 1;
};

struct SceneTableRow {
    std::vector<SceneTableCell> cells;
    double height = 0;
};

// The box every item starts with, in scene units.
struct SceneBox {
    double x = 0, y = 0, w = 0, h = 0;
};

struct SceneShape {
    SceneBox box;
    std::optional<SceneColor> fill;
    std::optional<SceneStroke> stroke;
    double radius = 0;
};

struct SceneImage {
    SceneBox box;
    std::string ext;
    std::string data;  // Base64
};

struct SceneText {
    SceneBox box;
    std::vector<TextParagraph> paragraphs;
    std::string valign = "top";
};

struct SceneTable {
    SceneBox box;
    std::vector<double> col_widths;
    std::vector<SceneTableRow> rows;
};

using SceneItem = std::variant<SceneShape, SceneImage, SceneText, SceneTable>;

struct SceneSlide {
    std::string background = "FFFFFF";
    std::vector<SceneItem> items;  // back to front
    std::vector<std::string> notes;
};

struct SlideScene {
    double width = 0;
    double height = 0;
    std::string title;
    std::vector<SceneSlide> slides;
};

// Reads a scene from its JSON value (records as objects or as arrays in field order).
// Checks form only; the error names the first violation ("missing field `slides`").
Result<SlideScene> read_scene(const nlohmann::json& value);

// An editable PowerPoint package of the scene; a non-empty list of source lines adds a
// closing "Sources" slide.
Result<Bytes> pptx_from_scene(const SlideScene& scene, const std::vector<std::string>& sources);

}  // namespace doc_export
