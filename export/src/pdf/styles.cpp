#include "pdf/styles.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace doc_export::pdf_layout {

namespace {

std::optional<double> number(std::string_view s) {
    double v = 0;
    // Some producers write fractional twips; from_chars takes both forms.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || s.empty()) return std::nullopt;
    (void)p;
    return v;
}

std::string to_roman(int n, bool upper) {
    static const std::pair<int, const char*> table[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                        {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                        {5, "v"},    {4, "iv"},   {1, "i"}};
    std::string out;
    for (const auto& [v, s] : table)
        while (n >= v) {
            out += s;
            n -= v;
        }
    if (upper)
        for (auto& c : out) c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string to_letters(int n, bool upper) {
    // Word repeats the letter: a..z, aa..zz, aaa..
    if (n <= 0) return std::to_string(n);
    const int rep = (n - 1) / 26 + 1;
    const char c = static_cast<char>((upper ? 'A' : 'a') + (n - 1) % 26);
    return std::string(static_cast<size_t>(rep), c);
}

std::string format_number(int n, const std::string& fmt) {
    if (fmt == "lowerLetter") return to_letters(n, false);
    if (fmt == "upperLetter") return to_letters(n, true);
    if (fmt == "lowerRoman") return n > 0 ? to_roman(n, false) : std::to_string(n);
    if (fmt == "upperRoman") return n > 0 ? to_roman(n, true) : std::to_string(n);
    if (fmt == "decimalZero") return (n < 10 ? "0" : "") + std::to_string(n);
    if (fmt == "none") return "";
    return std::to_string(n);
}

}  // namespace

std::optional<uint32_t> hex_color(std::string_view v) {
    if (v.size() != 6) return std::nullopt;
    uint32_t out = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + 6, out, 16);
    if (ec != std::errc() || p != v.data() + 6) return std::nullopt;
    return out;
}

bool on_off(pugi::xml_node n) {
    const auto v = n.attribute("w:val");
    if (!v) return true;
    const std::string s = v.value();
    return !(s == "0" || s == "false" || s == "off" || s == "none");
}

std::optional<double> twips(pugi::xml_node n, const char* attr) {
    if (!n) return std::nullopt;
    const auto a = n.attribute(attr);
    if (!a) return std::nullopt;
    auto v = number(a.value());
    if (!v) return std::nullopt;
    return *v / 20.0;
}

std::optional<Border> read_border(pugi::xml_node b) {
    if (!b) return std::nullopt;
    Border out;
    const std::string val = b.attribute("w:val").value();
    if (val == "nil" || val == "none" || val.empty()) return out;
    out.width = b.attribute("w:sz") ? b.attribute("w:sz").as_double() / 8.0 : 0.5;
    if (out.width <= 0) out.width = 0.25;
    if (val == "double") out.width *= 3;
    out.color = hex_color(b.attribute("w:color").value()).value_or(0);
    out.space = b.attribute("w:space").as_double();
    return out;
}

std::optional<uint32_t> ThemeColors::resolve(std::string_view theme, std::string_view tint,
                                             std::string_view shade) const {
    static const std::pair<std::string_view, const char*> aliases[] = {
        {"dark1", "dk1"},       {"text1", "dk1"},
        {"light1", "lt1"},      {"background1", "lt1"},
        {"dark2", "dk2"},       {"text2", "dk2"},
        {"light2", "lt2"},      {"background2", "lt2"},
        {"hyperlink", "hlink"}, {"followedHyperlink", "folHlink"}};
    std::string key(theme);
    for (const auto& [word, scheme] : aliases)
        if (theme == word) key = scheme;
    auto it = by_name.find(key);
    if (it == by_name.end()) return std::nullopt;
    const uint32_t c = it->second;
    auto modifier = [](std::string_view hex) -> std::optional<double> {
        if (hex.empty()) return std::nullopt;
        auto v = hex_color("0000" + std::string(hex));
        return v ? std::optional<double>(*v / 255.0) : std::nullopt;
    };
    const auto t = modifier(tint), sh = modifier(shade);
    if (!t && !sh) return c;
    // Word tints and shades the colour's luminance in HSL.
    double r = ((c >> 16) & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = (c & 0xFF) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double h = 0, s = 0, l = (mx + mn) / 2;
    if (mx > mn) {
        const double d = mx - mn;
        s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        h = mx == r ? (g - b) / d + (g < b ? 6 : 0) : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
        h /= 6;
    }
    if (sh) l *= *sh;
    if (t) l = l * *t + (1 - *t);
    auto hue = [](double p, double q, double x) {
        if (x < 0) x += 1;
        if (x > 1) x -= 1;
        if (x < 1.0 / 6) return p + (q - p) * 6 * x;
        if (x < 0.5) return q;
        if (x < 2.0 / 3) return p + (q - p) * (2.0 / 3 - x) * 6;
        return p;
    };
    if (s == 0)
        r = g = b = l;
    else {
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
        r = hue(p, q, h + 1.0 / 3);
        g = hue(p, q, h);
        b = hue(p, q, h - 1.0 / 3);
    }
    auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

std::optional<uint32_t> read_fill(pugi::xml_node shd, const ThemeColors* theme) {
    if (!shd) return std::nullopt;
    if (auto tf = shd.attribute("w:themeFill"); tf && theme)
        if (auto c = theme->resolve(tf.value(), shd.attribute("w:themeFillTint").value(),
                                    shd.attribute("w:themeFillShade").value()))
            return c;
    const std::string val = shd.attribute("w:val").value();
    if (val == "solid") return hex_color(shd.attribute("w:color").value());
    return hex_color(shd.attribute("w:fill").value());
}

void RunProps::merge(const RunProps& o) {
    if (o.font || o.theme_font) {
        font = o.font;
        theme_font = o.theme_font;
    }
    over(style, o.style);
    over(size, o.size);
    over(spacing, o.spacing);
    over(bold, o.bold);
    over(italic, o.italic);
    over(underline, o.underline);
    over(strike, o.strike);
    over(caps, o.caps);
    over(hidden, o.hidden);
    over(vert, o.vert);
    if (o.color || o.color_auto) {
        color = o.color;
        color_auto = o.color_auto;
    }
    over(highlight, o.highlight);
}

void ParaProps::merge(const ParaProps& o) {
    over(align, o.align);
    over(before, o.before);
    over(after, o.after);
    over(line, o.line);
    over(rule, o.rule);
    over(left, o.left);
    over(right, o.right);
    over(first, o.first);
    over(keep_next, o.keep_next);
    over(keep_lines, o.keep_lines);
    over(page_break_before, o.page_break_before);
    over(contextual, o.contextual);
    over(widow_control, o.widow_control);
    over(top, o.top);
    over(bottom, o.bottom);
    over(border_left, o.border_left);
    over(border_right, o.border_right);
    over(fill, o.fill);
    over(num_id, o.num_id);
    over(level, o.level);
    over(style, o.style);
    // A level adds its stops and clears those it names; the rest of the chain's stops stay.
    for (const auto& t : o.tabs) {
        std::erase_if(tabs, [&](const TabStop& x) { return std::abs(x.pos - t.pos) < 0.5; });
        if (t.kind != TabStop::Kind::Clear) tabs.push_back(t);
    }
    std::sort(tabs.begin(), tabs.end(), [](const TabStop& a, const TabStop& b) { return a.pos < b.pos; });
}

void TableBorders::merge(const TableBorders& o) {
    over(top, o.top);
    over(left, o.left);
    over(bottom, o.bottom);
    over(right, o.right);
    over(inside_h, o.inside_h);
    over(inside_v, o.inside_v);
}

void CellLook::merge(const CellLook& o) {
    para.merge(o.para);
    run.merge(o.run);
    over(fill, o.fill);
    borders.merge(o.borders);
}

ParaProps read_para_props(pugi::xml_node ppr, const ThemeColors* theme) {
    ParaProps p;
    if (!ppr) return p;
    if (auto s = ppr.child("w:pStyle")) p.style = s.attribute("w:val").value();
    if (auto jc = ppr.child("w:jc")) {
        const std::string v = jc.attribute("w:val").value();
        if (v == "center")
            p.align = Align::Center;
        else if (v == "right" || v == "end")
            p.align = Align::Right;
        else if (v == "both" || v == "distribute")
            p.align = Align::Justify;
        else
            p.align = Align::Left;
    }
    if (auto sp = ppr.child("w:spacing")) {
        p.before = twips(sp, "w:before");
        p.after = twips(sp, "w:after");
        if (sp.attribute("w:beforeAutospacing").as_bool()) p.before = 14;
        if (sp.attribute("w:afterAutospacing").as_bool()) p.after = 14;
        if (auto l = sp.attribute("w:line")) {
            const std::string rule = sp.attribute("w:lineRule").value();
            if (rule == "exact") {
                p.rule = LineRule::Exact;
                p.line = l.as_double() / 20.0;
            } else if (rule == "atLeast") {
                p.rule = LineRule::AtLeast;
                p.line = l.as_double() / 20.0;
            } else {
                p.rule = LineRule::Auto;
                p.line = l.as_double() / 240.0;
            }
        }
    }
    if (auto ind = ppr.child("w:ind")) {
        p.left = twips(ind, "w:left");
        if (!p.left) p.left = twips(ind, "w:start");
        p.right = twips(ind, "w:right");
        if (!p.right) p.right = twips(ind, "w:end");
        if (auto h = twips(ind, "w:hanging"))
            p.first = -*h;
        else if (auto f = twips(ind, "w:firstLine"))
            p.first = *f;
    }
    if (auto n = ppr.child("w:keepNext")) p.keep_next = on_off(n);
    if (auto n = ppr.child("w:keepLines")) p.keep_lines = on_off(n);
    if (auto n = ppr.child("w:pageBreakBefore")) p.page_break_before = on_off(n);
    if (auto n = ppr.child("w:contextualSpacing")) p.contextual = on_off(n);
    if (auto n = ppr.child("w:widowControl")) p.widow_control = on_off(n);
    if (auto b = ppr.child("w:pBdr")) {
        p.top = read_border(b.child("w:top"));
        p.bottom = read_border(b.child("w:bottom"));
        p.border_left = read_border(b.child("w:left"));
        if (!p.border_left) p.border_left = read_border(b.child("w:start"));
        p.border_right = read_border(b.child("w:right"));
        if (!p.border_right) p.border_right = read_border(b.child("w:end"));
    }
    p.fill = read_fill(ppr.child("w:shd"), theme);
    for (auto t : ppr.child("w:tabs").children("w:tab")) {
        const std::string v = t.attribute("w:val").value();
        TabStop stop;
        stop.pos = t.attribute("w:pos").as_double() / 20.0;
        stop.kind = v == "center"                ? TabStop::Kind::Center
                    : v == "right" || v == "end" ? TabStop::Kind::Right
                    : v == "decimal"             ? TabStop::Kind::Decimal
                    : v == "clear"               ? TabStop::Kind::Clear
                                                 : TabStop::Kind::Left;
        p.tabs.push_back(stop);
    }
    if (auto np = ppr.child("w:numPr")) {
        if (auto id = np.child("w:numId")) p.num_id = id.attribute("w:val").as_int();
        if (auto l = np.child("w:ilvl")) p.level = l.attribute("w:val").as_int();
    }
    return p;
}

RunProps read_run_props(pugi::xml_node rpr, const ThemeColors* theme) {
    RunProps r;
    if (!rpr) return r;
    if (auto s = rpr.child("w:rStyle")) r.style = s.attribute("w:val").value();
    if (auto f = rpr.child("w:rFonts")) {
        if (auto t = f.attribute("w:asciiTheme"))
            r.theme_font = t.value();
        else if (auto t2 = f.attribute("w:hAnsiTheme"))
            r.theme_font = t2.value();
        else if (auto a = f.attribute("w:ascii"))
            r.font = a.value();
        else if (auto h = f.attribute("w:hAnsi"))
            r.font = h.value();
    }
    if (auto s = rpr.child("w:sz")) r.size = s.attribute("w:val").as_double() / 2.0;
    if (auto s = rpr.child("w:spacing")) r.spacing = s.attribute("w:val").as_double() / 20.0;
    if (auto n = rpr.child("w:b")) r.bold = on_off(n);
    if (auto n = rpr.child("w:i")) r.italic = on_off(n);
    if (auto n = rpr.child("w:u")) r.underline = on_off(n);
    if (auto n = rpr.child("w:strike")) r.strike = on_off(n);
    if (auto n = rpr.child("w:dstrike")) r.strike = on_off(n);
    if (auto n = rpr.child("w:caps")) r.caps = on_off(n);
    if (auto n = rpr.child("w:vanish")) r.hidden = on_off(n);
    if (auto v = rpr.child("w:vertAlign")) {
        const std::string s = v.attribute("w:val").value();
        r.vert = s == "superscript" ? 1 : s == "subscript" ? -1 : 0;
    }
    if (auto c = rpr.child("w:color")) {
        const std::string v = c.attribute("w:val").value();
        const auto themed = theme && c.attribute("w:themeColor") ? theme->resolve(c.attribute("w:themeColor").value(),
                                                                                  c.attribute("w:themeTint").value(),
                                                                                  c.attribute("w:themeShade").value())
                                                                 : std::nullopt;
        if (themed)
            r.color = themed;
        else if (v == "auto")
            r.color_auto = true;
        else
            r.color = hex_color(v);
    }
    if (auto h = rpr.child("w:highlight")) {
        static const std::pair<const char*, uint32_t> names[] = {
            {"yellow", 0xFFFF00},    {"green", 0x00FF00},       {"cyan", 0x00FFFF},     {"magenta", 0xFF00FF},
            {"blue", 0x0000FF},      {"red", 0xFF0000},         {"darkBlue", 0x000080}, {"darkCyan", 0x008080},
            {"darkGreen", 0x008000}, {"darkMagenta", 0x800080}, {"darkRed", 0x800000},  {"darkYellow", 0x808000},
            {"darkGray", 0x808080},  {"lightGray", 0xC0C0C0},   {"black", 0x000000},    {"white", 0xFFFFFF}};
        const std::string v = h.attribute("w:val").value();
        for (const auto& [n, c] : names)
            if (v == n) r.highlight = c;
    }
    if (auto shd = read_fill(rpr.child("w:shd"), theme)) r.highlight = shd;
    return r;
}

TableBorders read_table_borders(pugi::xml_node b) {
    TableBorders t;
    if (!b) return t;
    t.top = read_border(b.child("w:top"));
    t.left = read_border(b.child("w:left"));
    if (!t.left) t.left = read_border(b.child("w:start"));
    t.bottom = read_border(b.child("w:bottom"));
    t.right = read_border(b.child("w:right"));
    if (!t.right) t.right = read_border(b.child("w:end"));
    t.inside_h = read_border(b.child("w:insideH"));
    t.inside_v = read_border(b.child("w:insideV"));
    return t;
}

namespace {

CellLook read_look(pugi::xml_node n, const ThemeColors* theme) {
    CellLook l;
    l.para = read_para_props(n.child("w:pPr"), theme);
    l.run = read_run_props(n.child("w:rPr"), theme);
    if (auto tc = n.child("w:tcPr")) {
        l.fill = read_fill(tc.child("w:shd"), theme);
        l.borders = read_table_borders(tc.child("w:tcBorders"));
    }
    if (auto tb = n.child("w:tblPr")) l.borders.merge(read_table_borders(tb.child("w:tblBorders")));
    return l;
}

}  // namespace

void StyleSheet::load_styles(const pugi::xml_document& doc) {
    const auto root = doc.child("w:styles");
    if (auto dd = root.child("w:docDefaults")) {
        default_run_ = read_run_props(dd.child("w:rPrDefault").child("w:rPr"), &theme_);
        default_para_ = read_para_props(dd.child("w:pPrDefault").child("w:pPr"), &theme_);
    }
    for (auto s : root.children("w:style")) {
        Style st;
        st.type = s.attribute("w:type").value();
        const std::string id = s.attribute("w:styleId").value();
        st.based_on = s.child("w:basedOn").attribute("w:val").value();
        st.para = read_para_props(s.child("w:pPr"), &theme_);
        st.para.style.reset();
        st.run = read_run_props(s.child("w:rPr"), &theme_);
        st.run.style.reset();
        if (st.type == "table") {
            st.table.whole = read_look(s, &theme_);
            if (auto mar = s.child("w:tblPr").child("w:tblCellMar")) {
                st.table.margin_left = twips(mar.child("w:left"), "w:w");
                if (!st.table.margin_left) st.table.margin_left = twips(mar.child("w:start"), "w:w");
                st.table.margin_right = twips(mar.child("w:right"), "w:w");
                if (!st.table.margin_right) st.table.margin_right = twips(mar.child("w:end"), "w:w");
                st.table.margin_top = twips(mar.child("w:top"), "w:w");
                st.table.margin_bottom = twips(mar.child("w:bottom"), "w:w");
            }
            for (auto c : s.children("w:tblStylePr"))
                st.table.conditions[c.attribute("w:type").value()] = read_look(c, &theme_);
        }
        if (s.attribute("w:default").as_bool()) {
            if (st.type == "paragraph") default_para_style_ = id;
            if (st.type == "table") default_table_style_ = id;
        }
        styles_.emplace(id, std::move(st));
    }
}

void StyleSheet::load_theme(const pugi::xml_document& theme) {
    if (const auto scheme = theme.select_node("//a:clrScheme").node())
        for (auto c : scheme.children()) {
            std::string name = c.name();
            if (name.starts_with("a:")) name = name.substr(2);
            const auto srgb = c.child("a:srgbClr").attribute("val");
            const auto sys = c.child("a:sysClr").attribute("lastClr");
            if (auto v = hex_color(srgb ? srgb.value() : sys.value())) theme_.by_name[name] = *v;
        }
    const auto fonts = theme.select_node("//a:fontScheme").node();
    if (!fonts) return;
    if (auto v = fonts.child("a:majorFont").child("a:latin").attribute("typeface")) major_font_ = v.value();
    if (auto v = fonts.child("a:minorFont").child("a:latin").attribute("typeface")) minor_font_ = v.value();
}

void StyleSheet::load_numbering(const pugi::xml_document& doc) {
    const auto root = doc.child("w:numbering");
    for (auto a : root.children("w:abstractNum")) {
        Abstract ab;
        for (auto l : a.children("w:lvl")) {
            const int i = l.attribute("w:ilvl").as_int();
            if (i < 0 || i > 8) continue;
            ListLevel& lv = ab.levels[static_cast<size_t>(i)];
            if (auto f = l.child("w:numFmt")) lv.format = f.attribute("w:val").value();
            if (auto t = l.child("w:lvlText")) lv.text = t.attribute("w:val").value();
            if (auto s = l.child("w:start")) lv.start = s.attribute("w:val").as_int();
            lv.para = read_para_props(l.child("w:pPr"), &theme_);
            lv.run = read_run_props(l.child("w:rPr"), &theme_);
        }
        abstracts_[a.attribute("w:abstractNumId").value()] = std::move(ab);
    }
    for (auto n : root.children("w:num")) {
        Num num;
        num.abstract = n.child("w:abstractNumId").attribute("w:val").value();
        for (auto o : n.children("w:lvlOverride")) {
            const int i = o.attribute("w:ilvl").as_int();
            if (i < 0 || i > 8) continue;
            if (auto s = o.child("w:startOverride"))
                num.start_override[static_cast<size_t>(i)] = s.attribute("w:val").as_int();
        }
        nums_[n.attribute("w:numId").as_int()] = std::move(num);
    }
}

std::vector<const StyleSheet::Style*> StyleSheet::chain(const std::string& id) const {
    std::vector<const Style*> out;
    std::string cur = id;
    // A cycle of basedOn links ends the walk instead of looping.
    while (!cur.empty() && out.size() < 32) {
        auto it = styles_.find(cur);
        if (it == styles_.end()) break;
        out.insert(out.begin(), &it->second);
        cur = it->second.based_on;
    }
    return out;
}

ParaProps StyleSheet::para_style(const std::string& id) const {
    if (auto it = para_cache_.find(id); it != para_cache_.end()) return it->second;
    ParaProps& p = para_cache_[id];
    auto c = chain(id.empty() || !styles_.contains(id) ? default_para_style_ : id);
    for (const auto* s : c) p.merge(s->para);
    return p;
}

RunProps StyleSheet::para_style_run(const std::string& id) const {
    if (auto it = para_run_cache_.find(id); it != para_run_cache_.end()) return it->second;
    RunProps& r = para_run_cache_[id];
    auto c = chain(id.empty() || !styles_.contains(id) ? default_para_style_ : id);
    for (const auto* s : c) r.merge(s->run);
    return r;
}

RunProps StyleSheet::char_style(const std::string& id) const {
    if (auto it = char_cache_.find(id); it != char_cache_.end()) return it->second;
    RunProps& r = char_cache_[id];
    for (const auto* s : chain(id)) r.merge(s->run);
    return r;
}

TableStyle StyleSheet::table_style(const std::string& id) const {
    TableStyle t;
    auto c = chain(id.empty() || !styles_.contains(id) ? default_table_style_ : id);
    if (!id.empty() && styles_.contains(id) && !default_table_style_.empty() && c.front()->based_on.empty() &&
        id != default_table_style_) {
        // Table styles implicitly build on the default table style (its cell margins).
        auto base = chain(default_table_style_);
        c.insert(c.begin(), base.begin(), base.end());
    }
    for (const auto* s : c) {
        t.whole.merge(s->table.whole);
        over(t.margin_left, s->table.margin_left);
        over(t.margin_right, s->table.margin_right);
        over(t.margin_top, s->table.margin_top);
        over(t.margin_bottom, s->table.margin_bottom);
        for (const auto& [k, v] : s->table.conditions) t.conditions[k].merge(v);
    }
    return t;
}

RunStyle StyleSheet::to_run(const RunProps& p) const {
    RunStyle r;
    if (p.theme_font) {
        r.font = p.theme_font->starts_with("major") ? major_font_ : minor_font_;
    } else if (p.font) {
        r.font = *p.font;
    }
    r.size = p.size.value_or(10);
    r.bold = p.bold.value_or(false);
    r.italic = p.italic.value_or(false);
    r.underline = p.underline.value_or(false);
    r.strike = p.strike.value_or(false);
    r.caps = p.caps.value_or(false);
    r.hidden = p.hidden.value_or(false);
    r.vert = p.vert.value_or(0);
    r.letter_spacing = p.spacing.value_or(0);
    r.color = p.color;
    r.highlight = p.highlight;
    return r;
}

ParaStyle StyleSheet::to_para(const ParaProps& p) {
    ParaStyle s;
    s.align = p.align.value_or(Align::Left);
    s.before = p.before.value_or(0);
    s.after = p.after.value_or(0);
    s.rule = p.rule.value_or(LineRule::Auto);
    s.line = p.line.value_or(1.0);
    if (s.rule == LineRule::Auto && s.line <= 0) s.line = 1.0;
    s.left = p.left.value_or(0);
    s.right = p.right.value_or(0);
    s.first_line = p.first.value_or(0);
    s.keep_next = p.keep_next.value_or(false);
    s.keep_lines = p.keep_lines.value_or(false);
    s.page_break_before = p.page_break_before.value_or(false);
    s.contextual = p.contextual.value_or(false);
    s.widow_control = p.widow_control.value_or(false);
    if (p.top) s.top = *p.top;
    if (p.bottom) s.bottom = *p.bottom;
    if (p.border_left) s.border_left = *p.border_left;
    if (p.border_right) s.border_right = *p.border_right;
    s.fill = p.fill;
    for (const auto& t : p.tabs)
        if (t.kind != TabStop::Kind::Clear) s.tabs.push_back(t);
    s.style_id = p.style.value_or("");
    return s;
}

std::optional<std::pair<std::string, const ListLevel*>> StyleSheet::next_label(int num_id, int level) {
    auto n = nums_.find(num_id);
    if (n == nums_.end() || level < 0 || level > 8) return std::nullopt;
    auto a = abstracts_.find(n->second.abstract);
    if (a == abstracts_.end()) return std::nullopt;
    Num& num = n->second;
    const auto& levels = a->second.levels;
    const auto li = static_cast<size_t>(level);
    auto start_of = [&](size_t i) { return num.start_override[i].value_or(levels[i].start); };
    num.counters[li] = num.started[li] ? num.counters[li] + 1 : start_of(li);
    num.started[li] = true;
    for (size_t d = li + 1; d < 9; ++d) num.started[d] = false;
    const ListLevel& lv = levels[li];
    if (lv.format == "bullet") return std::pair{lv.text, &lv};
    std::string out;
    for (size_t i = 0; i < lv.text.size(); ++i) {
        const char c = lv.text[i];
        if (c == '%' && i + 1 < lv.text.size() && lv.text[i + 1] >= '1' && lv.text[i + 1] <= '9') {
            const auto ref = static_cast<size_t>(lv.text[i + 1] - '1');
            const int value = num.started[ref] ? num.counters[ref] : start_of(ref);
            out += format_number(value, levels[ref].format);
            ++i;
        } else {
            out += c;
        }
    }
    return std::pair{out, &lv};
}

}  // namespace doc_export::pdf_layout
