// A deck's slide as the PowerPoint writer's content: layout by the slide's class, the table
// spread over nine tenths of the width with a header row in the brand's accent.
#include "pptx/slide_content.hpp"

#include <algorithm>

namespace doc_export {

pptx_writer::SlideContent slide_content(const Slide& s, std::uint32_t cx, std::uint32_t cy, const Brand& brand) {
    using pptx_writer::Layout;
    pptx_writer::SlideContent c;
    c.title = s.title;
    c.layout = s.class_ == "section" ? Layout::SectionHeader
               : s.class_ == "lead"  ? (s.bullets.empty() ? Layout::TitleSlide : Layout::TitleAndContent)
                                     : Layout::TitleAndContent;
    c.bullets = s.bullets;
    if (!s.table.empty()) {
        const std::uint32_t n = std::max<std::uint32_t>(static_cast<std::uint32_t>(s.table.front().size()), 1);
        pptx_writer::Table t;
        t.col_widths.assign(n, (cx / 10) * 9 / n);
        t.x = cx / 20;
        t.y = cy / 4;
        for (std::size_t r = 0; r < s.table.size(); ++r) {
            auto& row = t.rows.emplace_back();
            for (const auto& text : s.table[r]) {
                pptx_writer::Cell cell{text, r == 0, std::nullopt, std::nullopt};
                if (r == 0 && brand.accent1) {
                    cell.fill = *brand.accent1;
                    cell.color = "FFFFFF";
                }
                row.push_back(std::move(cell));
            }
        }
        c.table = std::move(t);
    }
    for (std::size_t i = 0; i < s.notes.size(); ++i) c.notes += (i ? "\n" : "") + s.notes[i];
    return c;
}

}  // namespace doc_export
