// Template mode, second half: each slide handed over to its template layout, and the package
// completed with the template parts it refers to.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/text.hpp"
#include "office/package.hpp"
#include "pptx/template.hpp"
#include "pptx/template_util.hpp"

namespace doc_export {
namespace {

// Makes slides drawn by the writer take their look from a template layout. rehome_slide edits one
// slide's text: it strips the writer's overrides from placeholders, drops the background, points
// title and body at the layout's own placeholders and copies in the footer and slide-number
// shapes. merge_template_parts then works on the whole entry list: it reads the relationships for
// targets the package lacks and adds those from the template, along with their content types.
// Everything is plain text search, so a pattern that isn't found leaves the text as it is.
struct Removal {
    std::string_view start;
    std::string_view end;  // empty: only the start text goes
};

// The writer's explicit bullets, margins, sizes, alignment and bold, which would override the
// layout's. Italic stays unless it is the explicit "not italic".
constexpr Removal kRemovals[] = {{"<a:buChar", "/>"},  {R"( marL=")", "\""}, {R"( indent=")", "\""}, {R"( sz=")", "\""},
                                 {R"( algn=")", "\""}, {R"( b=")", "\""},    {R"( i="0")", ""}};

// The end of the span a removal takes, or npos when the start's own element doesn't hold its
// end text (a truncated part): nothing beyond that element may go.
std::size_t removal_end(std::string_view text, std::size_t at, const Removal& r) {
    // Worked through for ` sz="1800"` at position 10: the start text is 5 long, so from is 15; the
    // closing quote is at 19 and the result is 20, which takes the attribute with its leading
    // space.
    const std::size_t from = at + r.start.size();
    if (r.end.empty()) return from;
    // A raw '<' can't stand inside an attribute value, so this marks the limit of the element. In
    // the last tag it is npos, which is greater than any end found, and the test below still
    // works.
    const std::size_t tag_end = text.find('<', from);  // the next element starts here
    const std::size_t end = text.find(r.end, from);
    if (end != std::string_view::npos && end < tag_end) return end + r.end.size();
    if (r.start == "<a:buChar") {
        // Written with a closing tag instead of "/>".
        const std::size_t gt = text.find('>', from);
        // The '<' found as tag_end belongs to this closing tag, so only an element with nothing
        // inside it matches.
        constexpr std::string_view close = "></a:buChar>";
        if (gt != std::string_view::npos && gt < tag_end && text.substr(gt, close.size()) == close)
            return gt + close.size();
    }
    return std::string_view::npos;
}

// Emptying the shape properties lets position and size come from the layout. Only an opening tag
// without attributes is matched; 9 is the length of the closing tag.
void strip_formatting(std::string& piece) {
    if (auto open = piece.find("<p:spPr>"); open != std::string::npos) {
        if (auto close = piece.find("</p:spPr>", open); close != std::string::npos)
            piece.replace(open, close + 9 - open, "<p:spPr/>");
    }
    for (const auto& r : kRemovals) {
        // The search restarts at the front after each erase. It ends because the piece gets
        // shorter every time, and the break is needed because an unmatched start would be found
        // again forever.
        for (auto at = piece.find(r.start); at != std::string::npos; at = piece.find(r.start)) {
            const std::size_t end = removal_end(piece, at, r);
            if (end == std::string::npos) break;  // unmatched: the rest stays as it is
            piece.erase(at, end - at);
        }
    }
}

std::string strip_placeholders(std::string_view slide) {
    std::string out;
    out.reserve(slide.size());
    std::size_t pos = 0;
    while (pos < slide.size()) {
        // The '>' in the pattern keeps it from matching `</p:spPr>` or `</p:spTree>`. What follows
        // the last shape becomes a final piece of its own.
        const std::size_t close = slide.find("</p:sp>", pos);
        const std::size_t end = close == std::string_view::npos ? slide.size() : close + 7;
        std::string piece(slide.substr(pos, end - pos));
        // Shapes that aren't placeholders have no layout counterpart to inherit from, so their
        // formatting has to stay.
        if (piece.find("<p:ph") != std::string::npos) strip_formatting(piece);
        out += piece;
        pos = end;
    }
    return out;
}

// The search goes on behind the inserted text, so a replacement that contains `what` can't loop.
// `what` must not be empty.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

// The layout's largest content placeholder (a placeholder without a size counts as the slide).
const Placeholder* body_of(const std::vector<Placeholder>& phs, double template_area) {
    // Points into phs, so the caller has to keep that vector alive while using the result.
    const Placeholder* best = nullptr;
    double best_area = 0;
    for (const auto& p : phs) {
        if (p.ph_type != "obj" && p.ph_type != "subTitle" && p.ph_type != "body") continue;
        const double a = p.area.value_or(template_area);
        // With >= the last of equals wins: areas 40, 60, 60 give the third placeholder.
        if (!best || a >= best_area) best = &p, best_area = a;
    }
    return best;
}

// A layout's footer or slide-number shape made ready for slide n: own position dropped, new id,
// number filled in.
std::string footer_copy(std::string shape, std::size_t k, std::uint64_t n) {
    if (auto open = shape.find("<p:spPr"); open != std::string::npos) {
        if (auto close = shape.find("</p:spPr>", open); close != std::string::npos)
            shape.replace(open, close + 9 - open, "<p:spPr/>");
    }
    // Shape ids must differ within a slide, so each copy gets 900 + k: the first is 900, the
    // second 901.
    constexpr std::string_view id = R"(<p:cNvPr id=")";
    if (auto at = shape.find(id); at != std::string::npos) {
        at += id.size();
        if (auto q = shape.find('"', at); q != std::string::npos) shape.replace(at, q - at, std::to_string(900 + k));
    }
    replace_all(shape, "\xE2\x80\xB9#\xE2\x80\xBA", std::to_string(n));  // the slide-number field's "‹#›"
    return shape;
}

}  // namespace

std::string rehome_slide(std::string_view slide, const std::optional<std::string>& layout, double template_area,
                         std::uint64_t n) {
    std::string out = strip_placeholders(slide);
    // A background on the slide would cover the one from the layout.
    if (auto open = out.find("<p:bg>"); open != std::string::npos) {
        if (auto close = out.find("</p:bg>", open); close != std::string::npos) out.erase(open, close + 7 - open);
    }
    if (!layout) return out;

    // A placeholder inherits by matching type, so a centred title needs retyping when the layout
    // has none.
    if (layout->find(R"(type="ctrTitle")") == std::string::npos)
        replace_all(out, R"(<p:ph type="ctrTitle"/>)", R"(<p:ph type="title"/>)");

    const auto phs = placeholders(*layout);
    if (const Placeholder* body = body_of(phs, template_area)) {
        // Has to match the writer's output character for character. A layout body of type obj with
        // idx 13 turns it into `<p:ph type="obj" idx="13"/>`.
        constexpr std::string_view writer_body = R"(<p:ph type="body" idx="1"/>)";
        if (auto at = out.find(writer_body); at != std::string::npos) {
            const std::string idx = body->idx ? fmt::format(R"( idx="{}")", *body->idx) : "";
            out.replace(at, writer_body.size(), fmt::format(R"(<p:ph type="{}"{}/>)", body->ph_type, idx));
        }
    }

    std::string copies;
    std::size_t k = 0;
    for (const auto& p : phs) {
        if (p.ph_type != "sldNum" && p.ph_type != "ftr") continue;
        if (out.find(fmt::format(R"(type="{}")", p.ph_type)) == std::string::npos)
            copies += footer_copy(p.shape_xml, k, n);
        // Counted for skipped placeholders too, so an id depends only on the place in the layout.
        ++k;
    }
    // At the end of the shape tree the copies are drawn above the slide's other shapes.
    if (auto at = out.find("</p:spTree>"); at != std::string::npos) out.insert(at, copies);
    return out;
}

void merge_template_parts(Entries& generated, const Entries& template_entries) {
    std::set<std::string, std::less<>> names;
    for (const auto& e : generated) names.insert(e.name);

    std::vector<std::string> missing;
    for (const auto& e : generated) {
        if (!e.name.ends_with(".rels")) continue;
        // "ppt/slides/_rels/slide1.xml.rels" gives the base "ppt/slides"; the package's own
        // "_rels/.rels" has no such cut and gives an empty base.
        const auto cut = e.name.rfind("/_rels/");
        const std::string base = cut == std::string::npos ? "" : e.name.substr(0, cut);
        const std::string text = common::utf8::lossy(e.bytes);
        constexpr std::string_view rel = "<Relationship ";
        for (auto at = text.find(rel); at != std::string::npos;) {
            const auto next = text.find(rel, at + rel.size());
            std::string_view piece = std::string_view(text).substr(at, next == std::string::npos ? next : next - at);
            // Moved on before the checks, so that every `continue` below still advances the loop.
            at = next;
            // An external target is a link, not a part of the package.
            if (piece.find(R"(TargetMode="External")") != std::string_view::npos) continue;
            constexpr std::string_view key = R"(Target=")";
            const auto t = piece.find(key);
            if (t == std::string_view::npos) continue;
            const auto q = piece.find('"', t + key.size());
            if (q == std::string_view::npos) continue;
            std::string target = rel_target_path(base, piece.substr(t + key.size(), q - t - key.size()));
            if (!names.contains(target)) missing.push_back(std::move(target));
        }
    }
    // Sorted for both unique and the binary search below.
    std::ranges::sort(missing);
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());

    std::vector<Entry> added;
    for (const auto& e : template_entries)
        if (std::ranges::binary_search(missing, e.name) && !names.contains(e.name)) {
            added.push_back(e);
            names.insert(e.name);  // a template listing a name twice gives one copy
        }
    if (added.empty()) return;

    const std::string t = tmpl::entry_text(template_entries, "[Content_Types].xml").value_or("");
    auto* types = [&]() -> Entry* {
        for (auto& e : generated)
            if (e.name == "[Content_Types].xml") return &e;
        return nullptr;
    }();
    std::string g = types ? common::utf8::lossy(types->bytes) : std::string();
    for (const auto& e : added) {
        const auto dot = e.name.rfind('.');
        const std::string ext = common::text::ascii_lower(dot == std::string::npos ? e.name : e.name.substr(dot + 1));
        // Extensions are compared without regard to case, so a part ending in ".PNG" is covered by
        // a Default for "png".
        if (common::text::ascii_lower(g).find(fmt::format(R"(<default extension="{}")", ext)) == std::string::npos) {
            if (auto el = tmpl::find_element(t, fmt::format(R"(Default Extension="{}")", ext)))
                if (auto at = g.find("<Default "); at != std::string::npos) g.insert(at, *el);
        }
        const std::string part = fmt::format(R"(PartName="/{}")", e.name);
        if (auto el = tmpl::find_element(t, part); el && g.find(part) == std::string::npos)
            if (auto at = g.find("</Types>"); at != std::string::npos) g.insert(at, *el);
    }
    // Must come before the push_back loop: growing `generated` may move its entries and leave
    // `types` dangling.
    if (types) types->bytes = std::move(g);
    for (auto& e : added) generated.push_back(std::move(e));
}

}  // namespace doc_export
