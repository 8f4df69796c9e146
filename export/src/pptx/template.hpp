#pragma once
// Decks exported onto the user's PowerPoint template: the writer's package is built on the
// template's masters and layouts, every slide is pointed at the template layout that suits its
// role, loses the writer's own formatting so the layout decides its look, and the package gets
// whatever template parts it refers to but lacks. Not public.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc_export/deck.hpp"
#include "doc_export/office.hpp"

namespace doc_export {

// One placeholder shape of a layout part.
struct Placeholder {
    std::optional<double> area;  // cx * cy of the shape's first extent, square EMU
    std::string shape_xml;       // <p:sp> through </p:sp>
    std::string ph_type;         // "obj" when the placeholder names no type
    std::optional<std::string> idx;

    bool operator==(const Placeholder&) const = default;
};

// The placeholder shapes of a layout part, in document order.
std::vector<Placeholder> placeholders(std::string_view layout);

// The presentation part's `<p:sldSz .../>` element text.
std::optional<std::string> sld_sz_tag(std::string_view presentation);

// The deck on an unpacked template (already refused when it holds macros): the template's
// slide size, masters and layouts, the deck's slides drawn by the writer.
Result<Bytes> build_pptx_on_template(const std::vector<Slide>& slides, const Entries& template_entries,
                                     const Brand& brand);

// Re-homes every slide of a package built on the template onto the template's layouts.
Result<Bytes> rehome_slides(std::string_view package, const std::vector<Slide>& slides,
                            const Entries& template_entries);

// One slide part rewritten so that `layout` (the text of its layout part, when known) decides
// its look: placeholder formatting and the slide background removed, the body placeholder
// re-pointed at the layout's largest one, the layout's footer and slide number copied in.
// `n` is the slide's number.
std::string rehome_slide(std::string_view slide, const std::optional<std::string>& layout, double template_area,
                         std::uint64_t n);

// Appends the template entries that the package's relationships point at but the package
// lacks, with their content types.
void merge_template_parts(Entries& generated, const Entries& template_entries);

}  // namespace doc_export
