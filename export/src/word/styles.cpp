// The style set of the built-in Word template. Colours that follow the theme are written as
// a six-digit value followed by w:themeColor, so a brand colour can be put in their place by
// plain text substitution; accent-1 shading uses w:themeFill and keeps its value.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "word/template.hpp"

namespace doc_export::detail {

namespace {

// A theme colour with the derived values the table styles use.
struct Acc {
    std::string theme;  // "accent1" ... "accent6", or "text1" for the plain table styles
    std::string base;   // six hex digits
    std::string tint_bf, shade_99;
};

int hex_byte(const std::string& h, int i) { return std::stoi(h.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16); }

std::string hex_of(int r, int g, int b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", r, g, b);
    return buf;
}

// Theme tint: the colour mixed with white; t is the share of the colour out of 255.
std::string tint(const std::string& c, int t) {
    int v[3];
    for (int i = 0; i < 3; ++i) v[i] = hex_byte(c, i) * t / 255 + (255 - t);
    return hex_of(v[0], v[1], v[2]);
}
std::string shade(const std::string& c, int s) {
    int v[3];
    for (int i = 0; i < 3; ++i) v[i] = hex_byte(c, i) * s / 255;
    return hex_of(v[0], v[1], v[2]);
}

Acc make_acc(std::string theme, std::string base) {
    Acc a{std::move(theme), base, tint(base, 0xBF), shade(base, 0x99)};
    return a;
}

std::vector<Acc> accents() {
    std::vector<Acc> v;
    v.push_back(make_acc("text1", "000000"));
    const char* bases[6] = {"4F81BD", "C0504D", "9BBB59", "8064A2", "4BACC6", "F79646"};
    for (int i = 0; i < 6; ++i) v.push_back(make_acc("accent" + std::to_string(i + 1), bases[i]));
    // Accent 1's derived values are the ones the theme's own colour model gives.
    v[1].tint_bf = "7BA0CD";
    v[1].shade_99 = "2C4C74";
    return v;
}

// Colour references, each the quoted value and its theme attributes.
std::string c_base(const Acc& a) { return "\"" + a.base + "\" w:themeColor=\"" + a.theme + "\""; }
std::string c_tint(const Acc& a) { return "\"" + a.tint_bf + "\" w:themeColor=\"" + a.theme + "\" w:themeTint=\"BF\""; }
std::string c_shade(const Acc& a) { return "\"" + a.shade_99 + "\" w:themeColor=\"" + a.theme + "\" w:themeShade=\"99\""; }
const std::string c_white = "\"FFFFFF\" w:themeColor=\"background1\"";

std::string hexs(int v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}
// Shading fills tied to the theme colour through w:themeFill.
std::string f_base(const Acc& a) { return "w:fill=\"" + a.base + "\" w:themeFill=\"" + a.theme + "\""; }
std::string f_tint(const Acc& a, int t) {
    return "w:fill=\"" + tint(a.base, t) + "\" w:themeFill=\"" + a.theme + "\" w:themeFillTint=\"" + hexs(t) + "\"";
}
std::string f_shade(const Acc& a, int s) {
    return "w:fill=\"" + shade(a.base, s) + "\" w:themeFill=\"" + a.theme + "\" w:themeFillShade=\"" + hexs(s) + "\"";
}
const std::string f_white = "w:fill=\"FFFFFF\" w:themeFill=\"background1\"";
std::string f_bg_shade(int s) {
    return "w:fill=\"" + shade("FFFFFF", s) + "\" w:themeFill=\"background1\" w:themeFillShade=\"" + hexs(s) + "\"";
}

struct Border {
    Border(const char* side_, std::string color_, int size_ = 8, const char* val_ = "single")
        : side(side_), color(std::move(color_)), size(size_), val(val_) {}
    const char* side;
    std::string color;  // a colour reference; empty for no border
    int size;
    const char* val;
};

std::string borders(const char* tag, const std::vector<Border>& bs) {
    if (bs.empty()) return "";
    // Sides must appear in schema order whatever order the style lists them in.
    static constexpr std::array<const char*, 6> order = {"top", "left", "bottom", "right", "insideH", "insideV"};
    std::string out = std::string("<w:") + tag + ">";
    for (const char* side : order)
        for (const auto& b : bs)
            if (std::string(b.side) == side) {
                if (b.color.empty()) {
                    out += std::string("<w:") + side + " w:val=\"nil\"/>";
                } else {
                    out += std::string("<w:") + side + " w:val=\"" + b.val + "\" w:sz=\"" + std::to_string(b.size) +
                           "\" w:space=\"0\" w:color=" + b.color + "/>";
                }
            }
    return out + "</w:" + tag + ">";
}

std::string shd(const std::string& fill) {
    return fill.empty() ? "" : "<w:shd w:val=\"clear\" w:color=\"auto\" " + fill + "/>";
}

struct Cond {
    Cond(const char* type_, bool bold_ = false, std::string color_ = {}, std::vector<Border> borders_ = {},
         std::string fill_ = {}, bool major_ = false)
        : type(type_), bold(bold_), color(std::move(color_)), cell_borders(std::move(borders_)), fill(std::move(fill_)),
          major_font(major_) {}
    const char* type;
    bool bold;
    std::string color;  // text colour reference
    std::vector<Border> cell_borders;
    std::string fill;
    bool major_font;
};

struct TableDesign {
    std::vector<Border> table_borders;
    std::string table_fill;
    std::string text_color;
    std::vector<Cond> conds;
};

std::string table_style(const std::string& id, const std::string& name, int priority, const TableDesign& d) {
    std::string s = "<w:style w:type=\"table\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name +
                    "\"/><w:basedOn w:val=\"TableNormal\"/><w:uiPriority w:val=\"" + std::to_string(priority) +
                    "\"/><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>";
    if (!d.text_color.empty()) s += "<w:rPr><w:color w:val=" + d.text_color + "/></w:rPr>";
    s += "<w:tblPr><w:tblStyleRowBandSize w:val=\"1\"/><w:tblStyleColBandSize w:val=\"1\"/>";
    s += borders("tblBorders", d.table_borders);
    s += "</w:tblPr>";
    if (!d.table_fill.empty()) s += "<w:tcPr>" + shd(d.table_fill) + "</w:tcPr>";
    for (const auto& c : d.conds) {
        s += std::string("<w:tblStylePr w:type=\"") + c.type + "\">";
        if (std::string(c.type) == "firstRow" || std::string(c.type) == "lastRow")
            s += "<w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>";
        std::string r;
        if (c.major_font)
            r += "<w:rFonts w:asciiTheme=\"majorHAnsi\" w:eastAsiaTheme=\"majorEastAsia\" w:hAnsiTheme=\"majorHAnsi\" "
                 "w:cstheme=\"majorBidi\"/>";
        if (c.bold) r += "<w:b/><w:bCs/>";
        if (!c.color.empty()) r += "<w:color w:val=" + c.color + "/>";
        if (!r.empty()) s += "<w:rPr>" + r + "</w:rPr>";
        std::string tc = borders("tcBorders", c.cell_borders) + shd(c.fill);
        if (!tc.empty()) s += "<w:tblPr/><w:tcPr>" + tc + "</w:tcPr>";
        s += "</w:tblStylePr>";
    }
    return s + "</w:style>";
}

// The fourteen table style families, each drawn in one theme colour.
struct Family {
    const char* id;
    const char* name;
    int priority;
    TableDesign (*design)(const Acc&);
};

const Family kFamilies[] = {
    {"LightShading", "Light Shading", 60, [](const Acc& a) {
         return TableDesign{{{"top", c_base(a)}, {"bottom", c_base(a)}}, "", c_base(a),
                            {{"firstRow", true, "", {{"top", c_base(a)}, {"bottom", c_base(a)}}, ""},
                             {"lastRow", true, "", {{"top", c_base(a)}, {"bottom", c_base(a)}}, ""},
                             {"firstCol", true},
                             {"lastCol", true},
                             {"band1Vert", false, "", {}, f_tint(a, 0x3F)},
                             {"band1Horz", false, "", {{"insideH", ""}, {"insideV", ""}}, f_tint(a, 0x3F)}}};
     }},
    {"LightList", "Light List", 61, [](const Acc& a) {
         auto box = std::vector<Border>{{"top", c_base(a)}, {"left", c_base(a)}, {"bottom", c_base(a)}, {"right", c_base(a)}};
         return TableDesign{box, "", "",
                            {{"firstRow", true, c_white, {}, f_base(a)},
                             {"lastRow", true, "",
                              {{"top", c_base(a), 6, "double"}, {"left", c_base(a)}, {"bottom", c_base(a)}, {"right", c_base(a)}},
                              ""},
                             {"firstCol", true},
                             {"lastCol", true},
                             {"band1Vert", false, "", box, ""},
                             {"band1Horz", false, "", box, ""}}};
     }},
    {"LightGrid", "Light Grid", 62, [](const Acc& a) {
         auto c = c_base(a);
         return TableDesign{{{"top", c}, {"left", c}, {"bottom", c}, {"right", c}, {"insideH", c}, {"insideV", c}}, "", "",
                            {{"firstRow", true, "", {{"top", c}, {"left", c}, {"bottom", c, 18}, {"right", c}, {"insideH", ""}, {"insideV", c}}, "", true},
                             {"lastRow", true, "", {{"top", c, 6, "double"}, {"left", c}, {"bottom", c}, {"right", c}, {"insideH", ""}, {"insideV", c}}, "", true},
                             {"firstCol", true, "", {}, "", true},
                             {"lastCol", true, "", {{"top", c}, {"left", c}, {"bottom", c}, {"right", c}}, "", true},
                             {"band1Vert", false, "", {}, f_tint(a, 0x3F)},
                             {"band1Horz", false, "", {{"insideV", c}}, f_tint(a, 0x3F)},
                             {"band2Horz", false, "", {{"insideV", c}}, ""}}};
     }},
    {"MediumShading1", "Medium Shading 1", 63, [](const Acc& a) {
         auto t = c_tint(a);
         return TableDesign{{{"top", t}, {"left", t}, {"bottom", t}, {"right", t}, {"insideH", t}}, "", "",
                            {{"firstRow", true, c_white, {{"top", t}, {"left", t}, {"bottom", t}, {"right", t}, {"insideH", ""}, {"insideV", ""}}, f_base(a)},
                             {"lastRow", true, "", {{"top", t, 6, "double"}, {"left", t}, {"bottom", t}, {"right", t}, {"insideH", ""}, {"insideV", ""}}, ""},
                             {"firstCol", true},
                             {"lastCol", true},
                             {"band1Vert", false, "", {}, f_tint(a, 0x3F)},
                             {"band1Horz", false, "", {{"insideH", ""}, {"insideV", ""}}, f_tint(a, 0x3F)}}};
     }},
    {"MediumShading2", "Medium Shading 2", 64, [](const Acc& a) {
         auto c = c_base(a);
         return TableDesign{{{"top", c, 18}, {"bottom", c, 18}}, "", "",
                            {{"firstRow", true, c_white, {{"top", c, 18}, {"bottom", c, 18}}, f_base(a)},
                             {"lastRow", false, "", {{"top", c, 6, "double"}}, f_bg_shade(0xF2)},
                             {"firstCol", true, c_white, {}, f_base(a)},
                             {"lastCol", false, c_white, {}, f_base(a)},
                             {"band1Vert", false, "", {}, f_bg_shade(0xD8)},
                             {"band1Horz", false, "", {}, f_bg_shade(0xD8)}}};
     }},
    {"MediumList1", "Medium List 1", 65, [](const Acc& a) {
         auto c = c_base(a);
         return TableDesign{{{"top", c}, {"bottom", c}}, "", "\"000000\" w:themeColor=\"text1\"",
                            {{"firstRow", false, "", {{"top", ""}, {"bottom", c}}, "", true},
                             {"lastRow", true, "", {{"top", c}, {"bottom", c}}, ""},
                             {"firstCol", true},
                             {"lastCol", true},
                             {"band1Vert", false, "", {}, f_tint(a, 0x3F)},
                             {"band1Horz", false, "", {}, f_tint(a, 0x3F)}}};
     }},
    {"MediumList2", "Medium List 2", 66, [](const Acc& a) {
         auto c = c_base(a);
         return TableDesign{{{"top", c}, {"left", c}, {"bottom", c}, {"right", c}}, "", "",
                            {{"firstRow", false, "", {{"top", c}, {"left", c}, {"bottom", c, 24}, {"right", c}}, "", true},
                             {"lastRow", false, "", {{"top", c}}, ""},
                             {"firstCol", false, "", {{"right", c}}, ""},
                             {"lastCol", false, "", {{"left", c}, {"right", c}}, ""},
                             {"band1Vert", false, "", {}, f_tint(a, 0x3F)},
                             {"band1Horz", false, "", {}, f_tint(a, 0x3F)}}};
     }},
    {"MediumGrid1", "Medium Grid 1", 67, [](const Acc& a) {
         auto t = c_tint(a);
         return TableDesign{{{"top", t}, {"left", t}, {"bottom", t}, {"right", t}, {"insideH", t}, {"insideV", t}}, f_tint(a, 0x3F), "",
                            {{"firstRow", true},
                             {"lastRow", true, "", {{"top", t, 18, "double"}}, ""},
                             {"firstCol", true},
                             {"lastCol", true},
                             {"band1Vert", false, "", {}, f_tint(a, 0x7F)},
                             {"band1Horz", false, "", {}, f_tint(a, 0x7F)}}};
     }},
    {"MediumGrid2", "Medium Grid 2", 68, [](const Acc& a) {
         auto c = c_base(a);
         return TableDesign{{{"top", c}, {"left", c}, {"bottom", c}, {"right", c}, {"insideH", c}, {"insideV", c}}, f_tint(a, 0x3F),
                            "\"000000\" w:themeColor=\"text1\"",
                            {{"firstRow", true, "", {{"bottom", c, 12}}, f_tint(a, 0x33)},
                             {"lastRow", true, "", {{"top", c, 24}}, f_tint(a, 0x33)},
                             {"firstCol", true, "", {}, f_tint(a, 0x7F)},
                             {"lastCol", false, "", {}, f_tint(a, 0x7F)},
                             {"band1Vert", false, "", {}, f_tint(a, 0x7F)},
                             {"band1Horz", false, "", {{"insideH", c}, {"insideV", c}}, f_tint(a, 0x7F)}}};
     }},
    {"MediumGrid3", "Medium Grid 3", 69, [](const Acc& a) {
         auto w = c_white;
         return TableDesign{{{"top", w}, {"left", w}, {"bottom", w}, {"right", w}, {"insideH", w}, {"insideV", w}}, f_tint(a, 0x3F), "",
                            {{"firstRow", true, c_white, {}, f_base(a)},
                             {"lastRow", true, c_white, {}, f_base(a)},
                             {"firstCol", true, c_white, {}, f_base(a)},
                             {"lastCol", true, c_white, {}, f_base(a)},
                             {"band1Vert", false, "", {}, f_tint(a, 0x7F)},
                             {"band1Horz", false, "", {}, f_tint(a, 0x7F)}}};
     }},
    {"DarkList", "Dark List", 70, [](const Acc& a) {
         return TableDesign{{}, f_base(a), c_white,
                            {{"firstRow", true, "", {{"bottom", c_white, 18}}, ""},
                             {"lastRow", false, "", {{"top", c_white, 18}}, f_shade(a, 0x7F)},
                             {"firstCol", true, "", {{"right", c_white, 18}}, f_shade(a, 0xBF)},
                             {"lastCol", true},
                             {"band1Vert", false, "", {}, f_shade(a, 0xBF)},
                             {"band1Horz", false, "", {}, f_shade(a, 0xBF)}}};
     }},
    {"ColorfulShading", "Colorful Shading", 71, [](const Acc& a) {
         auto c = c_base(a);
         return TableDesign{{{"top", c_shade(a), 24}, {"left", c}, {"bottom", c}, {"right", c}, {"insideH", c_white}, {"insideV", c_white}},
                            f_tint(a, 0x19), "\"000000\" w:themeColor=\"text1\"",
                            {{"firstRow", true, "", {{"bottom", c, 24}}, ""},
                             {"lastRow", true, "", {}, f_white},
                             {"firstCol", true, c_white, {}, f_shade(a, 0x99)},
                             {"lastCol", true},
                             {"band1Vert", false, "", {}, f_tint(a, 0x3F)},
                             {"band1Horz", false, "", {}, f_tint(a, 0x3F)}}};
     }},
    {"ColorfulList", "Colorful List", 72, [](const Acc& a) {
         return TableDesign{{}, f_tint(a, 0x19), "\"000000\" w:themeColor=\"text1\"",
                            {{"firstRow", true, c_white, {}, f_shade(a, 0xCC)},
                             {"lastRow", true, "", {{"top", c_base(a), 12}}, ""},
                             {"firstCol", true},
                             {"lastCol", true},
                             {"band1Vert", false, "", {}, f_tint(a, 0x3F)},
                             {"band1Horz", false, "", {}, f_tint(a, 0x3F)}}};
     }},
    {"ColorfulGrid", "Colorful Grid", 73, [](const Acc& a) {
         auto w = c_white;
         return TableDesign{{{"top", w}, {"left", w}, {"bottom", w}, {"right", w}, {"insideH", w}, {"insideV", w}}, f_tint(a, 0x33),
                            "\"000000\" w:themeColor=\"text1\"",
                            {{"firstRow", true, "", {}, f_tint(a, 0x66)},
                             {"lastRow", true, "", {}, f_tint(a, 0x66)},
                             {"firstCol", false, c_white, {}, f_shade(a, 0xBF)},
                             {"lastCol", false, c_white, {}, f_shade(a, 0xBF)},
                             {"band1Vert", false, "", {}, f_tint(a, 0x7F)},
                             {"band1Horz", false, "", {}, f_tint(a, 0x7F)}}};
     }},
};

// ---- paragraph and character styles ----

const char* kMajor =
    "<w:rFonts w:asciiTheme=\"majorHAnsi\" w:eastAsiaTheme=\"majorEastAsia\" w:hAnsiTheme=\"majorHAnsi\" "
    "w:cstheme=\"majorBidi\"/>";

const std::string kA1 = "\"4F81BD\" w:themeColor=\"accent1\"";

struct Sty {
    const char* type;  // paragraph, character, table, numbering
    const char* id;
    const char* name;
    const char* based_on;
    const char* next;
    const char* link;
    int priority;     // 0: none
    bool qformat;
    bool hidden;      // semiHidden + unhideWhenUsed
    std::string ppr;  // inner XML
    std::string rpr;
    bool is_default = false;
    std::string tail = {};  // tblPr and the like
};

std::string style_xml(const Sty& s) {
    std::string x = std::string("<w:style w:type=\"") + s.type + "\"" + (s.is_default ? " w:default=\"1\"" : "") +
                    " w:styleId=\"" + s.id + "\"><w:name w:val=\"" + s.name + "\"/>";
    if (s.based_on) x += std::string("<w:basedOn w:val=\"") + s.based_on + "\"/>";
    if (s.next) x += std::string("<w:next w:val=\"") + s.next + "\"/>";
    if (s.link) x += std::string("<w:link w:val=\"") + s.link + "\"/>";
    if (s.priority) x += "<w:uiPriority w:val=\"" + std::to_string(s.priority) + "\"/>";
    if (s.hidden) x += "<w:semiHidden/><w:unhideWhenUsed/>";
    if (s.qformat) x += "<w:qFormat/>";
    if (!s.ppr.empty()) x += "<w:pPr>" + s.ppr + "</w:pPr>";
    if (!s.rpr.empty()) x += "<w:rPr>" + s.rpr + "</w:rPr>";
    x += s.tail;
    return x + "</w:style>";
}

std::string color(const std::string& ref) { return "<w:color w:val=" + ref + "/>"; }
std::string size(int half_points) {
    return "<w:sz w:val=\"" + std::to_string(half_points) + "\"/><w:szCs w:val=\"" + std::to_string(half_points) + "\"/>";
}

std::vector<Sty> text_styles() {
    std::vector<Sty> v;
    v.push_back({"paragraph", "Normal", "Normal", nullptr, nullptr, nullptr, 0, true, false, "", "", true});

    // Headings 1-9 and their linked character styles share the run formatting.
    const std::string h_rpr[9] = {
        std::string(kMajor) + "<w:b/><w:bCs/>" + color("\"365F91\" w:themeColor=\"accent1\" w:themeShade=\"BF\"") + size(28),
        std::string(kMajor) + "<w:b/><w:bCs/>" + color(kA1) + size(26),
        std::string(kMajor) + "<w:b/><w:bCs/>" + color(kA1),
        std::string(kMajor) + "<w:b/><w:bCs/><w:i/><w:iCs/>" + color(kA1),
        std::string(kMajor) + color("\"243F60\" w:themeColor=\"accent1\" w:themeShade=\"7F\""),
        std::string(kMajor) + "<w:i/><w:iCs/>" + color("\"243F60\" w:themeColor=\"accent1\" w:themeShade=\"7F\""),
        std::string(kMajor) + "<w:i/><w:iCs/>" + color("\"404040\" w:themeColor=\"text1\" w:themeTint=\"BF\""),
        std::string(kMajor) + color(kA1) + size(20),
        std::string(kMajor) + "<w:i/><w:iCs/>" + color("\"404040\" w:themeColor=\"text1\" w:themeTint=\"BF\"") + size(20),
    };
    static const char* hid[9] = {"Heading1", "Heading2", "Heading3", "Heading4", "Heading5", "Heading6", "Heading7", "Heading8", "Heading9"};
    static const char* hname[9] = {"heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6", "heading 7", "heading 8", "heading 9"};
    static const char* hchar[9] = {"Heading1Char", "Heading2Char", "Heading3Char", "Heading4Char", "Heading5Char",
                                   "Heading6Char", "Heading7Char", "Heading8Char", "Heading9Char"};
    static const char* hcname[9] = {"Heading 1 Char", "Heading 2 Char", "Heading 3 Char", "Heading 4 Char", "Heading 5 Char",
                                    "Heading 6 Char", "Heading 7 Char", "Heading 8 Char", "Heading 9 Char"};
    for (int i = 0; i < 9; ++i) {
        std::string before = i == 0 ? "480" : "200";
        std::string ppr = "<w:keepNext/><w:keepLines/><w:spacing w:before=\"" + before + "\" w:after=\"0\"/><w:outlineLvl w:val=\"" +
                          std::to_string(i) + "\"/>";
        v.push_back({"paragraph", hid[i], hname[i], "Normal", "Normal", hchar[i], 9, true, i > 0, ppr, h_rpr[i]});
    }

    const std::string title_rpr = std::string(kMajor) + color("\"17365D\" w:themeColor=\"text2\" w:themeShade=\"BF\"") +
                                  "<w:spacing w:val=\"5\"/><w:kern w:val=\"28\"/>" + size(52);
    v.push_back({"paragraph", "Title", "Title", "Normal", "Normal", "TitleChar", 10, true, false,
                 "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"4\" w:color=" + kA1 +
                     "/></w:pBdr><w:spacing w:after=\"300\" w:line=\"240\" w:lineRule=\"auto\"/><w:contextualSpacing/>",
                 title_rpr});
    const std::string subtitle_rpr =
        std::string(kMajor) + "<w:i/><w:iCs/>" + color(kA1) + "<w:spacing w:val=\"15\"/>" + size(24);
    v.push_back({"paragraph", "Subtitle", "Subtitle", "Normal", "Normal", "SubtitleChar", 11, true, false, "",
                 subtitle_rpr});
    const std::string quote_rpr = "<w:i/><w:iCs/>" + color("\"000000\" w:themeColor=\"text1\"");
    v.push_back({"paragraph", "Quote", "Quote", "Normal", "Normal", "QuoteChar", 29, true, false, "", quote_rpr});
    const std::string iquote_rpr = "<w:b/><w:bCs/><w:i/><w:iCs/>" + color(kA1);
    v.push_back({"paragraph", "IntenseQuote", "Intense Quote", "Normal", "Normal", "IntenseQuoteChar", 30, true, false,
                 "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"4\" w:color=" + kA1 +
                     "/></w:pBdr><w:spacing w:before=\"200\" w:after=\"280\"/><w:ind w:left=\"936\" w:right=\"936\"/>",
                 iquote_rpr});
    v.push_back({"paragraph", "ListParagraph", "List Paragraph", "Normal", nullptr, nullptr, 34, true, false,
                 "<w:ind w:left=\"720\"/><w:contextualSpacing/>", ""});
    v.push_back({"paragraph", "Caption", "caption", "Normal", "Normal", nullptr, 35, true, true, "<w:spacing w:line=\"240\" w:lineRule=\"auto\"/>",
                 "<w:b/><w:bCs/>" + color(kA1) + size(18)});
    const std::string macro_rpr = "<w:rFonts w:ascii=\"Courier\" w:eastAsiaTheme=\"minorEastAsia\" w:hAnsi=\"Courier\"/>" + size(20);
    v.push_back({"paragraph", "MacroText", "macro", nullptr, nullptr, "MacroTextChar", 99, false, true,
                 "<w:tabs><w:tab w:val=\"left\" w:pos=\"480\"/><w:tab w:val=\"left\" w:pos=\"960\"/><w:tab w:val=\"left\" w:pos=\"1440\"/>"
                 "<w:tab w:val=\"left\" w:pos=\"1920\"/><w:tab w:val=\"left\" w:pos=\"2400\"/><w:tab w:val=\"left\" w:pos=\"2880\"/>"
                 "<w:tab w:val=\"left\" w:pos=\"3360\"/><w:tab w:val=\"left\" w:pos=\"3840\"/><w:tab w:val=\"left\" w:pos=\"4320\"/></w:tabs>"
                 "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>",
                 macro_rpr});
    const std::string hf_ppr = "<w:tabs><w:tab w:val=\"center\" w:pos=\"4680\"/><w:tab w:val=\"right\" w:pos=\"9360\"/></w:tabs>"
                               "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>";
    v.push_back({"paragraph", "Header", "header", "Normal", nullptr, "HeaderChar", 99, false, true, hf_ppr, ""});
    v.push_back({"paragraph", "Footer", "footer", "Normal", nullptr, "FooterChar", 99, false, true, hf_ppr, ""});
    v.push_back({"paragraph", "NoSpacing", "No Spacing", nullptr, nullptr, nullptr, 1, true, false,
                 "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>", ""});
    v.push_back({"paragraph", "BodyText", "Body Text", "Normal", nullptr, "BodyTextChar", 99, false, true, "<w:spacing w:after=\"120\"/>", ""});
    v.push_back({"paragraph", "BodyText2", "Body Text 2", "Normal", nullptr, "BodyText2Char", 99, false, true,
                 "<w:spacing w:after=\"120\" w:line=\"480\" w:lineRule=\"auto\"/>", ""});
    v.push_back({"paragraph", "BodyText3", "Body Text 3", "Normal", nullptr, "BodyText3Char", 99, false, true, "<w:spacing w:after=\"120\"/>",
                 size(16)});
    static const char* list_ids[3] = {"List", "List2", "List3"};
    static const char* list_names[3] = {"List", "List 2", "List 3"};
    for (int i = 0; i < 3; ++i)
        v.push_back({"paragraph", list_ids[i], list_names[i], "Normal", nullptr, nullptr, 99, false, true,
                     "<w:ind w:left=\"" + std::to_string(360 * (i + 1)) + "\" w:hanging=\"360\"/><w:contextualSpacing/>", ""});
    static const char* lb_ids[3] = {"ListBullet", "ListBullet2", "ListBullet3"};
    static const char* lb_names[3] = {"List Bullet", "List Bullet 2", "List Bullet 3"};
    static const char* ln_ids[3] = {"ListNumber", "ListNumber2", "ListNumber3"};
    static const char* ln_names[3] = {"List Number", "List Number 2", "List Number 3"};
    for (int i = 0; i < 3; ++i)
        v.push_back({"paragraph", lb_ids[i], lb_names[i], "Normal", nullptr, nullptr, 99, false, true,
                     "<w:numPr><w:numId w:val=\"" + std::to_string(i + 1) + "\"/></w:numPr><w:contextualSpacing/>", ""});
    for (int i = 0; i < 3; ++i)
        v.push_back({"paragraph", ln_ids[i], ln_names[i], "Normal", nullptr, nullptr, 99, false, true,
                     "<w:numPr><w:numId w:val=\"" + std::to_string(i + 5) + "\"/></w:numPr><w:contextualSpacing/>", ""});
    static const char* lc_ids[3] = {"ListContinue", "ListContinue2", "ListContinue3"};
    static const char* lc_names[3] = {"List Continue", "List Continue 2", "List Continue 3"};
    for (int i = 0; i < 3; ++i)
        v.push_back({"paragraph", lc_ids[i], lc_names[i], "Normal", nullptr, nullptr, 99, false, true,
                     "<w:spacing w:after=\"120\"/><w:ind w:left=\"" + std::to_string(360 * (i + 1)) + "\"/><w:contextualSpacing/>", ""});
    v.push_back({"paragraph", "TOCHeading", "TOC Heading", "Heading1", "Normal", nullptr, 39, true, true,
                 "<w:outlineLvl w:val=\"9\"/>", color("\"365F91\" w:themeColor=\"accent1\" w:themeShade=\"BF\"")});

    // Character styles.
    v.push_back({"character", "DefaultParagraphFont", "Default Paragraph Font", nullptr, nullptr, nullptr, 1, false, true, "", "", true});
    v.push_back({"character", "HeaderChar", "Header Char", "DefaultParagraphFont", nullptr, "Header", 99, false, false, "", ""});
    v.push_back({"character", "FooterChar", "Footer Char", "DefaultParagraphFont", nullptr, "Footer", 99, false, false, "", ""});
    for (int i = 0; i < 9; ++i)
        v.push_back({"character", hchar[i], hcname[i], "DefaultParagraphFont", nullptr, hid[i], 9, false, false, "", h_rpr[i]});
    v.push_back({"character", "TitleChar", "Title Char", "DefaultParagraphFont", nullptr, "Title", 10, false, false, "", title_rpr});
    v.push_back({"character", "SubtitleChar", "Subtitle Char", "DefaultParagraphFont", nullptr, "Subtitle", 11, false, false, "", subtitle_rpr});
    v.push_back({"character", "BodyTextChar", "Body Text Char", "DefaultParagraphFont", nullptr, "BodyText", 99, false, false, "", ""});
    v.push_back({"character", "BodyText2Char", "Body Text 2 Char", "DefaultParagraphFont", nullptr, "BodyText2", 99, false, false, "", ""});
    v.push_back({"character", "BodyText3Char", "Body Text 3 Char", "DefaultParagraphFont", nullptr, "BodyText3", 99, false, false, "", size(16)});
    v.push_back({"character", "MacroTextChar", "Macro Text Char", "DefaultParagraphFont", nullptr, "MacroText", 99, false, false, "", macro_rpr});
    v.push_back({"character", "QuoteChar", "Quote Char", "DefaultParagraphFont", nullptr, "Quote", 29, false, false, "", quote_rpr});
    v.push_back({"character", "IntenseQuoteChar", "Intense Quote Char", "DefaultParagraphFont", nullptr, "IntenseQuote", 30, false, false, "", iquote_rpr});
    v.push_back({"character", "Strong", "Strong", "DefaultParagraphFont", nullptr, nullptr, 22, true, false, "", "<w:b/><w:bCs/>"});
    v.push_back({"character", "Emphasis", "Emphasis", "DefaultParagraphFont", nullptr, nullptr, 20, true, false, "", "<w:i/><w:iCs/>"});
    v.push_back({"character", "SubtleEmphasis", "Subtle Emphasis", "DefaultParagraphFont", nullptr, nullptr, 19, true, false, "",
                 "<w:i/><w:iCs/>" + color("\"808080\" w:themeColor=\"text1\" w:themeTint=\"7F\"")});
    v.push_back({"character", "IntenseEmphasis", "Intense Emphasis", "DefaultParagraphFont", nullptr, nullptr, 21, true, false, "",
                 "<w:b/><w:bCs/><w:i/><w:iCs/>" + color(kA1)});
    const std::string a2 = "\"C0504D\" w:themeColor=\"accent2\"";
    v.push_back({"character", "SubtleReference", "Subtle Reference", "DefaultParagraphFont", nullptr, nullptr, 31, true, false, "",
                 "<w:smallCaps/>" + color(a2) + "<w:u w:val=\"single\"/>"});
    v.push_back({"character", "IntenseReference", "Intense Reference", "DefaultParagraphFont", nullptr, nullptr, 32, true, false, "",
                 "<w:b/><w:bCs/><w:smallCaps/>" + color(a2) + "<w:spacing w:val=\"5\"/><w:u w:val=\"single\"/>"});
    v.push_back({"character", "BookTitle", "Book Title", "DefaultParagraphFont", nullptr, nullptr, 33, true, false, "",
                 "<w:b/><w:bCs/><w:smallCaps/><w:spacing w:val=\"5\"/>"});

    // Table and numbering defaults.
    v.push_back({"table", "TableNormal", "Normal Table", nullptr, nullptr, nullptr, 99, false, true, "", "", true,
                 "<w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/>"
                 "<w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/>"
                 "</w:tblCellMar></w:tblPr>"});
    v.push_back({"numbering", "NoList", "No List", nullptr, nullptr, nullptr, 99, false, true, "", "", true});
    const std::string grid_border = "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
    v.push_back({"table", "TableGrid", "Table Grid", "TableNormal", nullptr, nullptr, 59, false, false,
                 "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>", "", false,
                 "<w:tblPr><w:tblBorders><w:top " + grid_border + "<w:left " + grid_border + "<w:bottom " + grid_border +
                     "<w:right " + grid_border + "<w:insideH " + grid_border + "<w:insideV " + grid_border +
                     "</w:tblBorders><w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/>"
                     "</w:tblCellMar></w:tblPr>"});
    return v;
}

// Names of the built-in styles the template knows about without defining them.
std::vector<std::string> latent_names() {
    std::vector<std::string> v = {"Normal"};
    auto series = [&](const std::string& stem, int from, int to) {
        for (int i = from; i <= to; ++i) v.push_back(stem + std::to_string(i));
    };
    series("heading ", 1, 9);
    series("index ", 1, 9);
    series("toc ", 1, 9);
    for (const char* n : {"Normal Indent", "footnote text", "annotation text", "header", "footer", "index heading", "caption",
                          "table of figures", "envelope address", "envelope return", "footnote reference", "annotation reference",
                          "line number", "page number", "endnote reference", "endnote text", "table of authorities", "macro",
                          "toa heading", "List", "List Bullet", "List Number"})
        v.push_back(n);
    series("List ", 2, 5);
    series("List Bullet ", 2, 5);
    series("List Number ", 2, 5);
    for (const char* n : {"Title", "Closing", "Signature", "Default Paragraph Font", "Body Text", "Body Text Indent", "List Continue"})
        v.push_back(n);
    series("List Continue ", 2, 5);
    for (const char* n : {"Message Header", "Subtitle", "Salutation", "Date", "Body Text First Indent", "Body Text First Indent 2",
                          "Note Heading", "Body Text 2", "Body Text 3", "Body Text Indent 2", "Body Text Indent 3", "Block Text",
                          "Hyperlink", "FollowedHyperlink", "Strong", "Emphasis", "Document Map", "Plain Text", "E-mail Signature",
                          "Normal (Web)", "HTML Acronym", "HTML Address", "HTML Cite", "HTML Code", "HTML Definition",
                          "HTML Keyboard", "HTML Preformatted", "HTML Sample", "HTML Typewriter", "HTML Variable", "Normal Table",
                          "annotation subject", "No List"})
        v.push_back(n);
    series("Outline List ", 1, 3);
    series("Table Simple ", 1, 3);
    series("Table Classic ", 1, 4);
    series("Table Colorful ", 1, 3);
    series("Table Columns ", 1, 5);
    series("Table Grid ", 1, 8);
    series("Table List ", 1, 8);
    series("Table 3D effects ", 1, 3);
    for (const char* n : {"Table Contemporary", "Table Elegant", "Table Professional"}) v.push_back(n);
    series("Table Subtle ", 1, 2);
    series("Table Web ", 1, 3);
    for (const char* n : {"Balloon Text", "Table Grid", "Table Theme", "Placeholder Text", "No Spacing"}) v.push_back(n);
    for (const auto& f : kFamilies) {
        v.push_back(f.name);
        for (int i = 1; i <= 6; ++i) v.push_back(std::string(f.name) + " Accent " + std::to_string(i));
    }
    for (const char* n : {"Revision", "List Paragraph", "Quote", "Intense Quote", "Subtle Emphasis", "Intense Emphasis",
                          "Subtle Reference", "Intense Reference", "Book Title", "Bibliography", "TOC Heading"})
        v.push_back(n);
    series("Plain Table ", 1, 5);
    for (const char* n : {"Grid Table 1 Light", "Grid Table 2", "Grid Table 3", "Grid Table 4", "Grid Table 5 Dark",
                          "Grid Table 6 Colorful"})
        v.push_back(n);
    return v;
}

// Styles shown in the gallery and never hidden, with their priority.
int latent_priority(const std::string& n, bool& shown, bool& qformat) {
    struct P { const char* name; int prio; bool q; };
    static const P ps[] = {{"Normal", 0, true},          {"Title", 10, true},         {"Subtitle", 11, true},
                           {"Strong", 22, true},         {"Emphasis", 20, true},      {"Table Grid", 59, false},
                           {"No Spacing", 1, true},      {"List Paragraph", 34, true}, {"Quote", 29, true},
                           {"Intense Quote", 30, true},  {"Subtle Emphasis", 19, true}, {"Intense Emphasis", 21, true},
                           {"Subtle Reference", 31, true}, {"Intense Reference", 32, true}, {"Book Title", 33, true},
                           {"heading 1", 9, true}};
    for (const auto& p : ps)
        if (n == p.name) {
            shown = true;
            qformat = p.q;
            return p.prio;
        }
    shown = false;
    qformat = false;
    if (n.starts_with("heading ")) {
        qformat = true;
        return 9;
    }
    if (n.starts_with("toc ")) return 39;
    if (n == "caption") {
        qformat = true;
        return 35;
    }
    for (const auto& f : kFamilies)
        if (n.starts_with(f.name)) {
            shown = true;
            return f.priority;
        }
    return 0;
}

}  // namespace

std::string word_styles_xml(bool with_effects) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
    if (with_effects)
        x += "<w:styles xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
             "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
             "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" mc:Ignorable=\"w14\">";
    else
        x += "<w:styles xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
             "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
    x += "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" w:eastAsiaTheme=\"minorEastAsia\" "
         "w:hAnsiTheme=\"minorHAnsi\" w:cstheme=\"minorBidi\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/>"
         "<w:lang w:val=\"en-US\" w:eastAsia=\"en-US\" w:bidi=\"ar-SA\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
         "<w:spacing w:after=\"200\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>";

    auto names = latent_names();
    x += "<w:latentStyles w:defLockedState=\"0\" w:defUIPriority=\"99\" w:defSemiHidden=\"1\" w:defUnhideWhenUsed=\"1\" "
         "w:defQFormat=\"0\" w:count=\"" + std::to_string(names.size()) + "\">";
    for (const auto& n : names) {
        bool shown = false, q = false;
        int prio = latent_priority(n, shown, q);
        x += "<w:lsdException w:name=\"" + n + "\"";
        if (shown) x += " w:semiHidden=\"0\"";
        if (prio) x += " w:uiPriority=\"" + std::to_string(prio) + "\"";
        if (shown) x += " w:unhideWhenUsed=\"0\"";
        if (q) x += " w:qFormat=\"1\"";
        x += "/>";
    }
    x += "</w:latentStyles>";

    for (const auto& s : text_styles()) x += style_xml(s);
    for (const auto& a : accents())
        for (const auto& f : kFamilies) {
            bool plain = a.theme == "text1";
            std::string id = std::string(f.id) + (plain ? "" : "-Accent" + a.theme.substr(6));
            std::string name = std::string(f.name) + (plain ? "" : " Accent " + a.theme.substr(6));
            x += table_style(id, name, f.priority, f.design(a));
        }
    x += "</w:styles>";
    return x;
}

}  // namespace doc_export::detail
