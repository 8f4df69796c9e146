// Template mode, first half: the writer's package built on the template's masters and layouts,
// and the choice of a template layout for every slide.
#include "pptx/template.hpp"
#include "common/text.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cwchar>
#include <map>
#include <set>

#include "office/package.hpp"
#include "pptx/parts.hpp"
#include "pptx/slide_content.hpp"
#include "pptx/template_util.hpp"

namespace doc_export {
namespace {

// 13.333 by 7.5 inches at 914400 EMU per inch, a 16:9 slide. Used when the template states no
// readable size.
constexpr std::uint32_t kDefaultW = 12192000;
constexpr std::uint32_t kDefaultH = 6858000;
// The fallback for rehome_entries is the area of a 4:3 slide, 10 by 7.5 inches, and not kDefaultW
// times kDefaultH.
constexpr double kDefaultArea = 9144000.0 * 6858000.0;

// The whole string must be a number, with at most one leading plus, which from_chars itself
// doesn't take. "+7" gives 7; "++7", "-7", "7a", an empty string and a number too large for T give
// nullopt.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Unlike parse_decimal this accepts a leading minus. After a plus no second sign may follow, so
// "+-5" is refused.
std::optional<double> parse_double(std::string_view s) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
    }
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The text after the first `key` in `text`, up to the next double quote.
std::optional<std::string_view> quoted_after(std::string_view text, std::string_view key) {
    // The key brings its own opening quote, as in cx=". The result is a view into `text` and must
    // not outlive it; an empty attribute gives an empty view, not nullopt.
    auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    at += key.size();
    auto q = text.find('"', at);
    if (q == std::string_view::npos) return std::nullopt;
    return text.substr(at, q - at);
}

// Width times height in square EMU, the unit that content_structure_test compares. Nothing if
// either number is missing or malformed.
std::optional<double> tag_area(std::string_view tag) {
    auto cx = quoted_after(tag, R"(cx=")");
    auto cy = quoted_after(tag, R"(cy=")");
    auto w = cx ? parse_double(*cx) : std::nullopt;
    auto h = cy ? parse_double(*cy) : std::nullopt;
    if (!w || !h) return std::nullopt;
    return *w * *h;
}

// Full Unicode lower case (simple mappings), so layout names in any script compare alike.
std::string unicode_lower(std::string_view text) {
    // Created once and kept for the life of the process. Where the system lacks this locale, only
    // ASCII letters are lowered.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!utf8) return common::text::ascii_lower(text);
    std::mbstate_t in{};
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    // mbrtowc and wcrtomb follow the calling thread's locale, so it is switched for the loop and
    // put back at the end. An early return in between would leave the thread in the wrong locale.
    locale_t old = uselocale(utf8);
    while (p < end) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &in);
        // A zero length means a NUL character; it has to be stepped over here, or the loop would
        // never advance. After a bad sequence the decoder state is cleared so the next byte starts
        // fresh.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            out += *p++;  // not reached for lossy-decoded text; kept byte for byte
            in = {};
            continue;
        }
        char buf[MB_LEN_MAX];
        std::mbstate_t st{};
        // The lower-case form can take a different number of bytes than the original, so it is
        // encoded into its own buffer. If it can't be encoded, the original bytes stay.
        const std::size_t m = std::wcrtomb(buf, static_cast<wchar_t>(towlower_l(static_cast<wint_t>(wc), utf8)), &st);
        if (m == static_cast<std::size_t>(-1))
            out.append(p, n);
        else
            out.append(buf, m);
        p += n;
    }
    uselocale(old);
    return out;
}

// A name as the user typed it: "Title &amp; Content" is "Title & Content".
std::string unescape_xml(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    // A single pass, so output is never decoded again: "&amp;lt;" becomes "&lt;" and not "<".
    // Other entities, numeric ones included, are copied unchanged.
    for (std::size_t i = 0; i < text.size();) {
        bool done = false;
        if (text[i] == '&')
            for (auto [entity, c] : kEntities)
                if (text.substr(i).starts_with(entity)) {
                    out += c;
                    i += entity.size();
                    done = true;
                    break;
                }
        if (!done) out += text[i++];
    }
    return out;
}

// One slide layout part: the number from its file name, its whole XML, and its display name ready
// for comparison. The name is empty when the XML has none.
struct Layout {
    std::uint64_t number;
    std::string text;
    std::string name;  // lower case
};

std::optional<std::uint64_t> part_number(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // The length check stops prefix and suffix from sharing characters. What lies between must be
    // a plain number: "ppt/slideLayouts/slideLayout12.xml" gives 12.
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size())
        return std::nullopt;
    return parse_decimal<std::uint64_t>(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::vector<Layout> layout_list(const Entries& entries) {
    std::vector<Layout> out;
    for (const auto& e : entries) {
        auto n = part_number(e.name, "ppt/slideLayouts/slideLayout", ".xml");
        if (!n) continue;
        Layout l{*n, common::utf8::lossy(e.bytes), ""};
        // Entities are resolved before lowering, so content_name_test can compare with a plain
        // "&".
        if (auto name = quoted_after(l.text, R"(<p:cSld name=")")) l.name = unicode_lower(unescape_xml(*name));
        out.push_back(std::move(l));
    }
    // Numeric order puts 2 before 10 and makes "first layout" independent of the archive's order.
    // Names such as slideLayout1 and slideLayout01 give equal numbers, and the text then decides.
    std::ranges::sort(out, [](const Layout& a, const Layout& b) {
        return a.number != b.number ? a.number < b.number : a.text < b.text;
    });
    return out;
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Works both ways: section_test looks for such a name, while content_structure_test turns it away.
bool divider_name(const Layout& l) {
    return contains(l.name, "section") || contains(l.name, "chapter") || contains(l.name, "divider");
}

bool section_test(const Layout& l) { return contains(l.text, R"(type="secHead")") || divider_name(l); }

bool title_test(const Layout& l) { return contains(l.text, R"(type="ctrTitle")") || l.name.starts_with("title slide"); }

bool content_name_test(const Layout& l) { return l.name == "title & content" || l.name == "title and content"; }

// Recognises a content layout under any name: it has a title and exactly one large body or object
// placeholder. A two-column layout with two large ones fails.
bool content_structure_test(const Layout& l, double template_area) {
    if (divider_name(l) || !contains(l.text, R"(type="title")")) return false;
    int large = 0;
    // Large means at least a quarter of the slide. A placeholder without a size of its own
    // inherits it and counts as large. One without a type is reported as "obj" and so takes part.
    for (const auto& p : placeholders(l.text))
        if ((p.ph_type == "body" || p.ph_type == "obj") && (!p.area || *p.area >= 0.25 * template_area)) ++large;
    return large == 1;
}

// Returns a pointer into `layouts`, valid while that vector is unchanged. With a list from
// layout_list, the lowest passing number wins.
const Layout* first_passing(const std::vector<Layout>& layouts, auto&& test) {
    for (const auto& l : layouts)
        if (test(l)) return &l;
    return nullptr;
}

// Points one slide's relationship part at the layout for its class; the chosen number, or
// nullopt when the part names no layout it could keep.
std::optional<std::uint64_t> choose_layout(Entry& rels, const Slide& slide, const std::vector<Layout>& layouts,
                                           double template_area) {
    std::string text = common::utf8::lossy(rels.bytes);
    constexpr std::string_view key = "slideLayouts/slideLayout";
    auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    // `at` now stands where the layout number begins, and `end` where it stops. Without ".xml" the
    // number is empty, so a choice then depends on a layout being found.
    at += key.size();
    auto end = text.find(".xml", at);
    if (end == std::string::npos) end = at;

    const Layout* found = nullptr;
    // A section or lead slide without a matching layout keeps the one it has. For the rest, a
    // matching name anywhere in the list beats a matching structure.
    if (slide.class_ == "section") {
        found = first_passing(layouts, section_test);
    } else if (slide.class_ == "lead") {
        found = first_passing(layouts, title_test);
    } else {
        found = first_passing(layouts, content_name_test);
        if (!found)
            found = first_passing(layouts, [&](const Layout& l) { return content_structure_test(l, template_area); });
    }
    std::optional<std::uint64_t> choice;
    if (found)
        choice = found->number;
    else
        choice = parse_decimal<std::uint64_t>(std::string_view(text).substr(at, end - at));
    if (!choice) return std::nullopt;
    // Just the digits change: with choice 7, "slideLayouts/slideLayout2.xml" becomes
    // "slideLayouts/slideLayout7.xml". On the earlier returns the part stays untouched.
    text.replace(at, end - at, std::to_string(*choice));
    rels.bytes = std::move(text);
    return choice;
}

void rehome_entries(Entries& entries, const std::vector<Slide>& slides, const Entries& template_entries) {
    // Layouts are read from the package being edited, so the template's must already be in it for
    // a slide to get one.
    const auto layouts = layout_list(entries);

    double template_area = kDefaultArea;
    std::optional<std::string> template_tag;
    if (auto pres = tmpl::entry_text(template_entries, "ppt/presentation.xml")) {
        template_tag = sld_sz_tag(*pres);
        if (template_tag)
            if (auto a = tag_area(*template_tag)) template_area = *a;
    }

    std::map<std::uint64_t, std::uint64_t> assigned;  // slide number -> layout number
    // A pass of its own, because a slide may come before its relationship part in the archive and
    // the next loop needs every choice made. Slide n pairs with slides[n - 1]; numbers outside the
    // deck are skipped.
    for (auto& e : entries) {
        auto n = part_number(e.name, "ppt/slides/_rels/slide", ".xml.rels");
        if (!n || *n < 1 || *n > slides.size()) continue;
        if (auto choice = choose_layout(e, slides[*n - 1], layouts, template_area)) assigned[*n] = *choice;
    }

    for (auto& e : entries) {
        if (e.name == "ppt/presentation.xml") {
            if (!template_tag) continue;
            std::string text = common::utf8::lossy(e.bytes);
            auto own = sld_sz_tag(text);
            if (!own) continue;
            // The search resumes behind the inserted tag. Otherwise it would find the same tag
            // forever when the two sizes are equal.
            for (auto at = text.find(*own); at != std::string::npos; at = text.find(*own, at + template_tag->size()))
                text.replace(at, own->size(), *template_tag);
            e.bytes = std::move(text);
        } else if (auto n = part_number(e.name, "ppt/slides/slide", ".xml")) {
            std::optional<std::string> layout;
            if (auto a = assigned.find(*n); a != assigned.end()) {
                for (const auto& l : layouts)
                    if (l.number == a->second) {
                        layout = l.text;
                        break;
                    }
            }
            // `layout` stays empty for a slide without a chosen layout, which includes slides
            // numbered beyond the deck.
            e.bytes = rehome_slide(common::utf8::lossy(e.bytes), layout, template_area, *n);
        }
    }
    // The merge comes last, so the loops above work on the package's own parts alone.
    merge_template_parts(entries, template_entries);
}

// --- Building on the template -------------------------------------------------------------

constexpr std::string_view kPml = "application/vnd.openxmlformats-officedocument.presentationml.";

// Also true for the _rels parts inside these two folders, so masters and layouts are dropped and
// copied together with their relationships.
bool is_master_or_layout(std::string_view name) {
    return name.starts_with("ppt/slideMasters/") || name.starts_with("ppt/slideLayouts/");
}

// Removes the part's Override element, since the content types must not list a part that is gone.
// The closing quote in the search keeps names exact, and a name that isn't listed changes nothing.
void drop_override(std::string& types, std::string_view name) {
    auto at = types.find(fmt::format(R"(PartName="/{}")", name));
    if (at == std::string::npos) return;
    auto open = types.rfind('<', at);
    auto close = types.find('>', at);
    if (open == std::string::npos || close == std::string::npos) return;
    types.erase(open, close + 1 - open);
}

// The element's exact text is kept beside its attributes so that callers can find, replace or
// erase it in the part. The target is as written there, usually relative to the owning part's
// folder.
struct Rel {
    std::string xml;  // the whole <Relationship .../> element
    std::string id, type, target;
};

std::vector<Rel> read_rels(std::string_view text) {
    std::vector<Rel> out;
    // The trailing space keeps the enclosing Relationships element from matching.
    constexpr std::string_view open = "<Relationship ";
    for (auto at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
        auto end = text.find('>', at);
        if (end == std::string_view::npos) break;
        std::string_view el = text.substr(at, end + 1 - at);
        // The leading space in each key ties it to the start of an attribute name. A missing
        // attribute becomes an empty string.
        auto attr = [&](std::string_view key) { return std::string(quoted_after(el, key).value_or("")); };
        out.push_back({std::string(el), attr(R"( Id=")"), attr(R"( Type=")"), attr(R"( Target=")")});
    }
    return out;
}

// Compares just the last segment of the type URI, so both the transitional and the strict
// namespaces match.
bool rel_of_type(const Rel& r, std::string_view last) { return r.type.ends_with("/" + std::string(last)); }

// The writer's layout kinds mapped onto template layouts: the first of the same kind, else of a
// kind that holds the same texts (a section header's title fits a title-only layout, a title
// slide's a content layout), else the template's first layout.
std::map<std::string, std::string> layout_map(const std::vector<Layout>& writer, const std::vector<Layout>& templ) {
    // Maps file name to file name, such as "slideLayout2.xml" to "slideLayout5.xml". An empty
    // template gives an empty map, which also guards the front() call below.
    std::map<std::string, std::string> out;
    if (templ.empty()) return out;
    // The kind is read from the root element alone, because placeholders further down have type
    // attributes too. It is empty when the root has none.
    auto kind = [](const Layout& l) {
        auto root = l.text.find("<p:sldLayout ");
        if (root == std::string::npos) return std::string();
        auto gt = l.text.find('>', root);
        return std::string(quoted_after(std::string_view(l.text).substr(root, gt - root), R"( type=")").value_or(""));
    };
    static const std::map<std::string, std::vector<std::string>, std::less<>> kFallbacks = {
        {"secHead", {"secHead", "titleOnly", "obj"}},
        {"title", {"title", "obj"}},
        {"titleOnly", {"titleOnly", "obj"}},
    };
    for (const auto& w : writer) {
        const std::string k = kind(w);
        std::vector<std::string> kinds{k};
        // A kind with fallbacks tries them in order: for secHead, a template holding only title
        // and obj layouts gives the obj one. Other kinds look for themselves alone.
        if (auto f = kFallbacks.find(k); f != kFallbacks.end()) kinds = f->second;
        const Layout* to = nullptr;
        for (const auto& want : kinds) {
            // An untyped writer layout must not match the first untyped template layout, so it
            // goes straight to the final fallback. Once a layout is found, the remaining kinds are
            // passed over.
            if (want.empty() || to) continue;
            to = first_passing(templ, [&](const Layout& t) { return kind(t) == want; });
        }
        if (!to) to = &templ.front();
        out[fmt::format("slideLayout{}.xml", w.number)] = fmt::format("slideLayout{}.xml", to->number);
    }
    return out;
}

// The target that leads from a part in folder `base` to the package path `path`.
std::string relative_target(std::string_view base, std::string_view path) {
    auto split = [](std::string_view s) {
        std::vector<std::string_view> out;
        for (std::size_t at = 0; at <= s.size();) {
            auto slash = s.find('/', at);
            if (slash == std::string_view::npos) slash = s.size();
            // Empty segments are dropped, so leading or doubled slashes make no difference.
            if (slash > at) out.push_back(s.substr(at, slash - at));
            at = slash + 1;
        }
        return out;
    };
    const auto b = split(base), p = split(path);
    std::size_t common = 0;
    while (common < b.size() && common + 1 < p.size() && b[common] == p[common]) ++common;
    std::string out;
    // One step up for each folder of `base` that isn't shared, then down the rest of the path.
    // From "ppt/notesMasters" to "ppt/theme/theme3.xml" just "ppt" is shared, giving
    // "../theme/theme3.xml". The last segment never counts as shared, so a file name always
    // remains.
    for (std::size_t i = common; i < b.size(); ++i) out += "../";
    for (std::size_t i = common; i < p.size(); ++i) out += std::string(p[i]) + (i + 1 < p.size() ? "/" : "");
    return out;
}

// A theme the writer keeps (the notes master's) under a name the template's masters use would
// stand in for the template's own theme: it moves to a free name.
void move_kept_themes(Entries& entries, const Entries& template_entries, std::string& types) {
    // `wanted` holds the themes that the template's masters and presentation part refer to;
    // `taken` holds the part names of both packages, so a new name can't collide with either.
    std::set<std::string> wanted, taken;
    for (const auto& e : template_entries) {
        taken.insert(e.name);
        if (!e.name.starts_with("ppt/slideMasters/_rels/") && e.name != "ppt/_rels/presentation.xml.rels") continue;
        const std::string base = e.name.substr(0, e.name.rfind("/_rels/"));
        for (const auto& r : read_rels(common::utf8::lossy(e.bytes)))
            if (rel_of_type(r, "theme")) wanted.insert(rel_target_path(base, r.target));
    }
    for (const auto& e : entries) taken.insert(e.name);
    for (auto& theme : entries) {
        // A kept theme whose name the template doesn't need stays where it is.
        if (!theme.name.starts_with("ppt/theme/") || !wanted.contains(theme.name)) continue;
        std::string to;
        // Takes the lowest number that is free in both packages; recording it keeps two moved
        // themes apart.
        for (int n = 1; to.empty() || taken.contains(to); ++n) to = fmt::format("ppt/theme/theme{}.xml", n);
        taken.insert(to);
        // A copy, because the entry is renamed on the next line while the old name is still needed
        // to update the content types and relationships.
        const std::string from = theme.name;
        theme.name = to;
        parts::replace_first(types, fmt::format(R"(PartName="/{}")", from), fmt::format(R"(PartName="/{}")", to));
        for (auto& e : entries) {
            if (!e.name.ends_with(".rels")) continue;
            // The package's root relationship part has no folder before _rels, so its base is
            // empty.
            const auto cut = e.name.rfind("/_rels/");
            const std::string base = cut == std::string::npos ? "" : e.name.substr(0, cut);
            std::string text = common::utf8::lossy(e.bytes);
            bool changed = false;
            for (const auto& r : read_rels(text)) {
                // Resolved paths are compared, since the same part can be written as different
                // targets. The new target is put into the single element first and that element is
                // then swapped in the text, so other relationships stay as they are.
                if (rel_target_path(base, r.target) != from) continue;
                std::string xml = r.xml;
                parts::replace_first(xml, fmt::format(R"(Target="{}")", r.target),
                                     fmt::format(R"(Target="{}")", relative_target(base, to)));
                changed |= parts::replace_first(text, r.xml, xml);
            }
            if (changed) e.bytes = std::move(text);
        }
    }
}

// Replaces the writer's slide master, layouts and theme by the template's. A template without
// layouts or without a master listed in its presentation part leaves the writer's own.
void build_on_template(Entries& entries, const Entries& template_entries) {
    const auto t_layouts = layout_list(template_entries);
    const auto t_pres = tmpl::entry_text(template_entries, "ppt/presentation.xml");
    const auto t_pres_rels = tmpl::entry_text(template_entries, "ppt/_rels/presentation.xml.rels");
    // The checks down to the writer's own master list all come before the first change, so each
    // early return leaves `entries` exactly as it was.
    if (t_layouts.empty() || !t_pres || !t_pres_rels) return;
    const auto open = t_pres->find("<p:sldMasterIdLst>");
    const auto close = t_pres->find("</p:sldMasterIdLst>");
    if (open == std::string::npos || close == std::string::npos || close < open) return;
    // 19 is the length of the closing tag, so the copy holds the whole list element.
    std::string master_ids = t_pres->substr(open, close + 19 - open);

    std::vector<Rel> t_rels;
    for (auto& r : read_rels(*t_pres_rels))
        if (rel_of_type(r, "slideMaster") || rel_of_type(r, "theme")) t_rels.push_back(std::move(r));
    // The master list refers to its masters by relationship id, so without such a relationship it
    // would point nowhere.
    if (std::ranges::none_of(t_rels, [](const Rel& r) { return rel_of_type(r, "slideMaster"); })) return;

    auto* pres = parts::find(entries, "ppt/presentation.xml");
    auto* pres_rels = parts::find(entries, "ppt/_rels/presentation.xml.rels");
    auto* types = parts::find(entries, "[Content_Types].xml");
    if (!pres || !pres_rels || !types) return;
    std::string pres_text = common::utf8::lossy(pres->bytes);
    const auto w_open = pres_text.find("<p:sldMasterIdLst>");
    const auto w_close = pres_text.find("</p:sldMasterIdLst>");
    if (w_open == std::string::npos || w_close == std::string::npos || w_close < w_open) return;

    // Must be read before the writer's layouts are removed: layout_map needs their kinds at the
    // end.
    const auto w_layouts = layout_list(entries);
    // If the template's presentation part names a theme, it replaces the writer's there, and the
    // writer's relationship no longer counts as a use of the old one.
    const bool template_theme = std::ranges::any_of(t_rels, [](const Rel& r) { return rel_of_type(r, "theme"); });
    // The writer's master, its layouts, and its theme unless another part still uses it.
    std::set<std::string> dropped;
    // The set is built in three steps: masters and layouts, then the themes those masters use, and
    // last the themes that a remaining part still needs are taken out again.
    for (const auto& e : entries)
        if (is_master_or_layout(e.name)) dropped.insert(e.name);
    for (const auto& e : entries) {
        if (!e.name.starts_with("ppt/slideMasters/_rels/")) continue;
        for (const auto& r : read_rels(common::utf8::lossy(e.bytes)))
            if (rel_of_type(r, "theme")) dropped.insert(rel_target_path("ppt/slideMasters", r.target));
    }
    for (const auto& e : entries) {
        // Relationship parts that are about to go don't keep a theme alive. A notes master's does,
        // so its theme stays.
        if (!e.name.ends_with(".rels") || dropped.contains(e.name)) continue;
        const auto cut = e.name.rfind("/_rels/");
        const std::string base = cut == std::string::npos ? "" : e.name.substr(0, cut);
        const bool replaced = template_theme && e.name == "ppt/_rels/presentation.xml.rels";
        for (const auto& r : read_rels(common::utf8::lossy(e.bytes)))
            if (rel_of_type(r, "theme") && !replaced) dropped.erase(rel_target_path(base, r.target));
    }
    std::string types_text = common::utf8::lossy(types->bytes);
    // Erasing entries shifts the ones behind them, so these pointers would lead to other parts.
    // They are cleared here and looked up again later.
    types = pres = pres_rels = nullptr;
    for (const auto& name : dropped) drop_override(types_text, name);
    std::erase_if(entries, [&](const Entry& e) { return dropped.contains(e.name); });
    // Has to run after the removal, so that only themes that stay are moved, and before the
    // template's parts come in.
    move_kept_themes(entries, template_entries, types_text);

    // The template's relationship ids are renamed so they can't meet the writer's.
    // (Entries moved while parts were dropped: the presentation's parts are looked up again.)
    pres_rels = parts::find(entries, "ppt/_rels/presentation.xml.rels");
    pres = parts::find(entries, "ppt/presentation.xml");
    std::string rels_text = common::utf8::lossy(pres_rels->bytes);
    // read_rels returns copies, so erasing from the text inside the loop is harmless to it.
    for (const auto& r : read_rels(rels_text))
        if (rel_of_type(r, "slideMaster") || (template_theme && rel_of_type(r, "theme"))) {
            auto at = rels_text.find(r.xml);
            if (at != std::string::npos) rels_text.erase(at, r.xml.size());
        }
    std::string added_rels;
    // Each new id goes into the relationship and, for a master, also into the master list; the two
    // must agree or the presentation loses its master.
    for (std::size_t i = 0; i < t_rels.size(); ++i) {
        const std::string id = fmt::format("rIdTemplate{}", i + 1);
        std::string xml = t_rels[i].xml;
        parts::replace_first(xml, fmt::format(R"( Id="{}")", t_rels[i].id), fmt::format(R"( Id="{}")", id));
        added_rels += xml;
        if (rel_of_type(t_rels[i], "slideMaster"))
            parts::replace_first(master_ids, fmt::format(R"(r:id="{}")", t_rels[i].id),
                                 fmt::format(R"(r:id="{}")", id));
    }
    parts::insert_before(rels_text, "</Relationships>", added_rels);
    pres_rels->bytes = std::move(rels_text);
    // The offsets were measured in this same text, which hasn't changed since.
    pres_text.replace(w_open, w_close + 19 - w_open, master_ids);
    pres->bytes = std::move(pres_text);

    // The template's masters and layouts, with their content types; what they refer to comes
    // with the package merge.
    const std::string t_types = tmpl::entry_text(template_entries, "[Content_Types].xml").value_or("");
    for (const auto& e : template_entries) {
        // Folder entries and parts the package already has are passed over.
        if (!is_master_or_layout(e.name) || e.name.ends_with("/") || parts::find(entries, e.name)) continue;
        // Adding an entry can move the whole vector, so no pointer into it may be used past this
        // point without a new lookup.
        entries.push_back(e);
        if (e.name.ends_with(".rels")) continue;
        const std::string part = fmt::format(R"(PartName="/{}")", e.name);
        if (types_text.find(part) != std::string::npos) continue;
        // The template's own Override element is preferred; one is built from the folder name when
        // the template has none for the part.
        auto el = tmpl::find_element(t_types, part);
        if (!el) {
            const bool master = e.name.starts_with("ppt/slideMasters/");
            el = fmt::format(R"(<Override {} ContentType="{}{}"/>)", part, kPml,
                             master ? "slideMaster+xml" : "slideLayout+xml");
        }
        parts::insert_before(types_text, "</Types>", *el);
    }
    // Entries moved while parts were dropped and added: look the content types up again.
    parts::find(entries, "[Content_Types].xml")->bytes = std::move(types_text);

    // Every slide keeps a layout of the same kind.
    const auto map = layout_map(w_layouts, t_layouts);
    for (auto& e : entries) {
        if (!part_number(e.name, "ppt/slides/_rels/slide", ".xml.rels")) continue;
        std::string text = common::utf8::lossy(e.bytes);
        constexpr std::string_view key = "slideLayouts/";
        if (auto at = text.find(key); at != std::string::npos) {
            at += key.size();
            auto q = text.find('"', at);
            if (q == std::string::npos) continue;
            // The replaced piece is the bare file name up to the closing quote, the same form as
            // the map's keys. A name that isn't in the map is left alone.
            if (auto m = map.find(text.substr(at, q - at)); m != map.end()) text.replace(at, q - at, m->second);
            e.bytes = std::move(text);
        }
    }
}

}  // namespace

// Lists a layout's placeholder shapes in document order. The scan ends at the first shape that is
// never closed, keeping what was found so far.
std::vector<Placeholder> placeholders(std::string_view layout) {
    std::vector<Placeholder> out;
    std::size_t pos = 0;
    while (true) {
        const auto open = layout.find("<p:sp>", pos);
        if (open == std::string_view::npos) break;
        const auto close = layout.find("</p:sp>", open);
        if (close == std::string_view::npos) break;
        std::string_view shape = layout.substr(open, close + 7 - open);
        pos = close + 7;
        const auto ph = shape.find("<p:ph");
        // A shape without a p:ph element is decoration and isn't listed.
        if (ph == std::string_view::npos) continue;
        const auto gt = shape.find('>', ph);
        std::string_view tag = shape.substr(ph, gt == std::string_view::npos ? gt : gt - ph);

        Placeholder p;
        p.shape_xml = std::string(shape);
        // Takes the first extent in the shape. Without one the area stays empty, meaning the size
        // is inherited.
        if (auto ext = shape.find("<a:ext cx="); ext != std::string_view::npos) {
            if (auto end = shape.find("/>", ext); end != std::string_view::npos)
                p.area = tag_area(shape.substr(ext, end - ext));
        }
        // "obj" is the schema's default for a placeholder that states no type.
        p.ph_type = std::string(quoted_after(tag, R"(type=")").value_or("obj"));
        if (auto idx = quoted_after(tag, R"(idx=")")) p.idx = std::string(*idx);
        out.push_back(std::move(p));
    }
    return out;
}

// Returns the element including its closing "/>", since rehome_entries uses it both as the text to
// search for and as the replacement.
std::optional<std::string> sld_sz_tag(std::string_view presentation) {
    auto at = presentation.find("<p:sldSz");
    if (at == std::string_view::npos) return std::nullopt;
    auto end = presentation.find("/>", at);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(presentation.substr(at, end + 2 - at));
}

// For a finished package: the deck's order must match the slide numbers in the part names. An
// unzip error is passed on unchanged.
Result<Bytes> rehome_slides(std::string_view package, const std::vector<Slide>& slides,
                            const Entries& template_entries) {
    auto entries = unzip(package);
    if (!entries) return std::unexpected(entries.error());
    rehome_entries(*entries, slides, template_entries);
    return rezip(*entries);
}

Result<Bytes> build_pptx_on_template(const std::vector<Slide>& slides, const Entries& template_entries,
                                     const Brand& brand) {
    // The document title comes from the first slide below, so an empty deck must stop here.
    if (slides.empty()) return std::unexpected("the deck has no slides");
    std::uint32_t width = kDefaultW, height = kDefaultH;
    if (auto pres = tmpl::entry_text(template_entries, "ppt/presentation.xml")) {
        if (auto at = pres->find("<p:sldSz"); at != std::string::npos) {
            std::string_view from = std::string_view(*pres).substr(at);
            auto cx = quoted_after(from, R"(cx=")");
            auto cy = quoted_after(from, R"(cy=")");
            auto w = cx ? parse_decimal<std::uint32_t>(*cx) : std::nullopt;
            auto h = cy ? parse_decimal<std::uint32_t>(*cy) : std::nullopt;
            // Both numbers must parse or both defaults stay, so a template width is never combined
            // with a default height.
            if (w && h) width = *w, height = *h;
        }
    }

    std::vector<pptx_writer::SlideContent> contents;
    contents.reserve(slides.size());
    // Contents are laid out for the template's slide size, because slide_content places tables as
    // fractions of it.
    for (const auto& s : slides) contents.push_back(slide_content(s, width, height, brand));
    pptx_writer::Settings settings;
    settings.width = width;
    settings.height = height;

    const std::string& title = slides.front().title;
    auto entries = pptx_writer::build_parts(title, contents, settings);
    if (!entries) return std::unexpected(entries.error());
    build_on_template(*entries, template_entries);
    // Applies when the title holds characters that need escaping: "R&D" found raw between the
    // dc:title tags becomes "R&amp;D". If the raw form isn't there, the part stays as it is.
    if (auto escaped = xml_escape(title); escaped != title) {
        if (auto* core = parts::find(*entries, "docProps/core.xml")) {
            auto text = common::utf8::lossy(core->bytes);
            if (parts::replace_first(text, "<dc:title>" + title + "</dc:title>",
                                     "<dc:title>" + escaped + "</dc:title>"))
                core->bytes = std::move(text);
        }
    }
    // Must follow build_on_template: the layouts are read from `entries`, and by now those are
    // normally the template's. The choice by slide class made here can override the one made by
    // kind.
    rehome_entries(*entries, slides, template_entries);
    return rezip(*entries);
}

}  // namespace doc_export
