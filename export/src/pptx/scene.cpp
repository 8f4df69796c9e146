// Reading a slide scene from JSON. Each record is an object (keys by name) or an array (values
// in field order); the error texts follow the wording of common JSON data binders so that the
// web UI's developers recognise them: "missing field `x`", "invalid type: null, expected f64".
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "doc_export/scene.hpp"

namespace doc_export {
namespace {

using json = nlohmann::json;

// Turns an untyped JSON value into a SlideScene, checking types on the way down. read_scene calls
// one reader per record type; each wraps its value in a Record, asks for fields by position and
// name, converts them with the as_ functions and ends with finish. The first mismatch throws
// ReadError through fail and gives up the whole scene; read_scene catches it and returns its text
// as the error. The positions are part of the input format, since they are the element order of
// the array form, and must stay in step with the field count given to Record.
struct ReadError {
    std::string text;
};

// Throwing lets the readers return plain values instead of a Result at every level. Being
// noreturn, it can also end a function that has to return a value, as in read_item.
[[noreturn]] void fail(std::string text) { throw ReadError{std::move(text)}; }

std::string float_text(double d) {
    // Whole numbers keep one decimal, so 3.0 is reported as `3.0` and can be told from the integer
    // 3. From 1e16 on the general form is used, which avoids long rows of digits.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
    return fmt::format("{}", d);
}

// What was found, for a type error.
std::string found(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case json::value_t::string:
            // dump gives the string in quotes and with its escapes, so odd characters stay visible
            // in the message.
            return fmt::format("string {}", v.dump());
        case json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

// A `true` where text is due reads: invalid type: boolean `true`, expected a string.
[[noreturn]] void type_error(const json& v, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", found(v), expected));
}

// Integers are accepted and converted; a number written as a string is not.
double as_f64(const json& v) {
    if (!v.is_number()) type_error(v, "f64");
    return v.get<double>();
}

std::string as_string(const json& v) {
    if (!v.is_string()) type_error(v, "a string");
    return v.get<std::string>();
}

bool as_bool(const json& v) {
    if (!v.is_boolean()) type_error(v, "a boolean");
    return v.get<bool>();
}

std::uint32_t as_u32(const json& v) {
    // The JSON library keeps non-negative parsed integers as unsigned and negative ones as signed,
    // while values built in code may be signed and positive, so both kinds are checked. 4294967295
    // passes and 4294967296 fails. A float such as 2.0 is a type error, even though it is whole.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max())
            fail(fmt::format("invalid value: integer `{}`, expected u32", n));
        return static_cast<std::uint32_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0 || n > std::numeric_limits<std::uint32_t>::max())
            fail(fmt::format("invalid value: integer `{}`, expected u32", n));
        return static_cast<std::uint32_t>(n);
    }
    type_error(v, "u32");
}

// The element type of the result is whatever read_one returns. One bad element fails the whole
// list; an empty array gives an empty vector.
template <class F>
auto as_vec(const json& v, F&& read_one) {
    if (!v.is_array()) type_error(v, "a sequence");
    std::vector<decltype(read_one(v))> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(read_one(e));
    return out;
}

// One record in either form. Fields are asked for in declaration order.
class Record {
public:
    // `offset` skips leading array elements that are not fields (an item's kind).
    Record(const json& v, std::string name, std::size_t fields, std::size_t offset = 0)
        : v_(v), name_(std::move(name)), fields_(fields), offset_(offset) {
        // Checked once here, so the other methods can take anything that isn't an object to be an
        // array.
        if (!v.is_object() && !v.is_array()) type_error(v, name_);
    }

    // The value of a field, or nullptr when it is absent.
    const json* get(std::size_t index, const char* key) const {
        // Keys nobody asks for are never looked at, so unknown keys in an object are ignored.
        if (v_.is_object()) {
            auto it = v_.find(key);
            return it == v_.end() ? nullptr : &*it;
        }
        // For ["shape", 10, 20, 30, 40] the offset is 1, so field 0, x, is element 1.
        std::size_t i = offset_ + index;
        return i < v_.size() ? &v_[i] : nullptr;
    }

    // A null counts as present here and is left to the converter to reject. Lengths in the message
    // leave out the kind: ["shape", 10, 20] lacks field 2 and reports length 2 with 7 elements
    // expected.
    const json& required(std::size_t index, const char* key) const {
        if (const json* p = get(index, key)) return *p;
        if (v_.is_object()) fail(fmt::format("missing field `{}`", key));
        fail(fmt::format("invalid length {}, expected {} with {} elements", v_.size() - offset_, name_, fields_));
    }

    // Absent gives nullptr; null in an optional field counts as absent.
    const json* optional(std::size_t index, const char* key) const {
        const json* p = get(index, key);
        return p && p->is_null() ? nullptr : p;
    }

    // Arrays may not carry more elements than the record has fields.
    void finish() const {
        if (v_.is_array() && v_.size() - offset_ > fields_)
            fail(fmt::format("invalid length {}, expected fewer elements in array", v_.size() - offset_));
    }

private:
    // A reference, not a copy: the JSON value must outlive the record, and the pointers that get
    // returns point into it.
    const json& v_;
    std::string name_;
    std::size_t fields_;
    // Must not exceed the array's length, or the size subtractions wrap around; read_item turns
    // away empty arrays before it uses 1.
    std::size_t offset_;
};

SceneColor read_color(const json& v) {
    Record r(v, "struct SceneColor", 2);
    SceneColor c;
    c.hex = as_string(r.required(0, "hex"));
    // Fields read with get keep the struct's default when absent, but an explicit null reaches the
    // converter and is an error. Only fields read with optional may be null.
    if (auto* p = r.get(1, "alpha")) c.alpha = as_f64(*p);
    r.finish();
    return c;
}

SceneStroke read_stroke(const json& v) {
    Record r(v, "struct SceneStroke", 2);
    SceneStroke s;
    s.color = read_color(r.required(0, "color"));
    s.width = as_f64(r.required(1, "width"));
    r.finish();
    return s;
}

// In array form the required colour at position 6 means font, bold, italic and underline must be
// given too; only letter_spacing can be left off.
TextRun read_run(const json& v) {
    Record r(v, "struct TextRun", 8);
    TextRun t;
    t.text = as_string(r.required(0, "text"));
    if (auto* p = r.get(1, "font")) t.font = as_string(*p);
    t.size = as_f64(r.required(2, "size"));
    if (auto* p = r.get(3, "bold")) t.bold = as_bool(*p);
    if (auto* p = r.get(4, "italic")) t.italic = as_bool(*p);
    if (auto* p = r.get(5, "underline")) t.underline = as_bool(*p);
    t.color = read_color(r.required(6, "color"));
    if (auto* p = r.get(7, "letter_spacing")) t.letter_spacing = as_f64(*p);
    r.finish();
    return t;
}

TextParagraph read_paragraph(const json& v) {
    Record r(v, "struct TextParagraph", 4);
    TextParagraph p;
    if (auto* f = r.get(0, "align")) p.align = as_string(*f);
    // May be null, so an array can pass over it to reach the runs at position 3.
    if (auto* f = r.optional(1, "line_height")) p.line_height = as_f64(*f);
    if (auto* f = r.get(2, "space_after")) p.space_after = as_f64(*f);
    p.runs = as_vec(r.required(3, "runs"), read_run);
    r.finish();
    return p;
}

SceneTableCell read_cell(const json& v) {
    Record r(v, "struct SceneTableCell", 6);
    SceneTableCell c;
    c.runs = as_vec(r.required(0, "runs"), read_run);
    // Null works for fill and border, so the array [runs, null, null, "right"] sets only the
    // alignment.
    if (auto* f = r.optional(1, "fill")) c.fill = read_color(*f);
    if (auto* f = r.optional(2, "border")) c.border = read_stroke(*f);
    if (auto* f = r.get(3, "align")) c.align = as_string(*f);
    if (auto* f = r.get(4, "col_span")) c.col_span = as_u32(*f);
    if (auto* f = r.get(5, "row_span")) c.row_span = as_u32(*f);
    r.finish();
    return c;
}

SceneTableRow read_row(const json& v) {
    Record r(v, "struct SceneTableRow", 2);
    SceneTableRow row;
    row.cells = as_vec(r.required(0, "cells"), read_cell);
    row.height = as_f64(r.required(1, "height"));
    r.finish();
    return row;
}

// Takes positions 0 to 3 of every item kind, which is why their own fields start at 4. Braces
// evaluate left to right, so the first missing side is the one reported.
SceneBox read_box(const Record& r) {
    return {as_f64(r.required(0, "x")), as_f64(r.required(1, "y")), as_f64(r.required(2, "w")),
            as_f64(r.required(3, "h"))};
}

SceneItem read_item(const json& v) {
    constexpr std::string_view kEnum = "internally tagged enum SceneItem";
    if (!v.is_object() && !v.is_array()) type_error(v, kEnum);
    const json* tag = nullptr;
    if (v.is_object()) {
        auto it = v.find("kind");
        if (it == v.end()) fail("missing field `kind`");
        tag = &*it;
    } else {
        if (v.empty()) fail(fmt::format("invalid length 0, expected {}", kEnum));
        tag = &v[0];
    }
    if (!tag->is_string()) type_error(*tag, "variant identifier");
    const auto kind = tag->get<std::string>();
    // In an array the kind takes element 0 and the fields start behind it.
    const std::size_t offset = v.is_array() ? 1 : 0;
    if (kind == "shape") {
        Record r(v, "struct variant SceneItem::Shape", 7, offset);
        SceneShape s{read_box(r), {}, {}, 0};
        if (auto* f = r.optional(4, "fill")) s.fill = read_color(*f);
        if (auto* f = r.optional(5, "stroke")) s.stroke = read_stroke(*f);
        if (auto* f = r.get(6, "radius")) s.radius = as_f64(*f);
        r.finish();
        return s;
    }
    if (kind == "image") {
        Record r(v, "struct variant SceneItem::Image", 6, offset);
        SceneImage s{read_box(r), {}, {}};
        s.ext = as_string(r.required(4, "ext"));
        s.data = as_string(r.required(5, "data"));
        r.finish();
        return s;
    }
    if (kind == "text") {
        Record r(v, "struct variant SceneItem::Text", 6, offset);
        SceneText s{read_box(r), {}, "top"};
        s.paragraphs = as_vec(r.required(4, "paragraphs"), read_paragraph);
        if (auto* f = r.get(5, "valign")) s.valign = as_string(*f);
        r.finish();
        return s;
    }
    if (kind == "table") {
        Record r(v, "struct variant SceneItem::Table", 6, offset);
        SceneTable s{read_box(r), {}, {}};
        s.col_widths = as_vec(r.required(4, "col_widths"), as_f64);
        s.rows = as_vec(r.required(5, "rows"), read_row);
        r.finish();
        return s;
    }
    // An unknown kind fails the scene instead of being skipped, so nothing goes missing unnoticed.
    fail(fmt::format("unknown variant `{}`, expected one of `shape`, `image`, `text`, `table`", kind));
}

// No field is required, so `{}` and `[]` both give a slide with the defaults.
SceneSlide read_slide(const json& v) {
    Record r(v, "struct SceneSlide", 3);
    SceneSlide s;
    if (auto* f = r.get(0, "background")) s.background = as_string(*f);
    if (auto* f = r.get(1, "items")) s.items = as_vec(*f, read_item);
    if (auto* f = r.get(2, "notes")) s.notes = as_vec(*f, as_string);
    r.finish();
    return s;
}

}  // namespace

Result<SlideScene> read_scene(const nlohmann::json& value) {
    try {
        Record r(value, "struct SlideScene", 4);
        SlideScene s;
        s.width = as_f64(r.required(0, "width"));
        s.height = as_f64(r.required(1, "height"));
        if (auto* f = r.get(2, "title")) s.title = as_string(*f);
        // An empty list is accepted here; pptx_from_scene is what turns down a scene without
        // slides.
        s.slides = as_vec(r.required(3, "slides"), read_slide);
        r.finish();
        return s;
    } catch (const ReadError& e) {
        return std::unexpected(e.text);
    }
}

}  // namespace doc_export
