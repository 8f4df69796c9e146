/*
 * Checks the path from a deck's source text to PowerPoint slide content. Markdown and HTML sources
 * are parsed into Slide records, which a helper flattens into one string so that a whole deck is
 * compared at once. Further tests cover the parse errors, the warning about graphics, and the step
 * that turns a Slide into a layout, a positioned table and notes. The tests share no state, so
 * their order doesn't matter.
 */
#include <gtest/gtest.h>

#include "doc_export/deck.hpp"
#include "office/markdown.hpp"
#include "pptx/slide_content.hpp"

using namespace doc_export;
using Lines = std::vector<std::string>;

namespace {

// Writes one line per slide: title and class in brackets, then bullets after *, table rows in
// braces and notes after ~. Each cell ends in a semicolon, so {1;;} is a row of 1 and a blank
// cell. The groups come in this fixed order, so a match says nothing about how bullets and tables
// were interleaved in the source.
std::string describe(const std::vector<Slide>& slides) {
    std::string out;
    for (const auto& s : slides) {
        out += "[" + s.title + "|" + s.class_ + "]";
        for (const auto& b : s.bullets) out += " *" + b;
        for (const auto& r : s.table) {
            out += " {";
            for (const auto& c : r) out += c + ";";
            out += "}";
        }
        for (const auto& n : s.notes) out += " ~" + n;
        out += "\n";
    }
    return out;
}

}  // namespace

TEST(MarkdownDeck, Slides) {
    const char* deck = R"(---
marp: true
---
---
<!-- _class: lead -->
# Quarterly *review*
<!-- paginate: true -->
<!-- _backgroundColor: #fff -->
<!-- Ask about Q3 -->

---

## Results
## Second heading ##
- **Revenue** grew
* Costs `EUR` fell
  - sub
12. Twelfth
Plain *text*

| A | B |
|---|:-:|
| 1 | 2 |
| | |
<!-- Speaker: hello -->
```
---
```
---
<!--_class: section-->
<!-- -->
)";
    // On the first slide _class sets the class, the paginate and _backgroundColor comments vanish
    // as directives, and the remaining comment becomes a note. "Speaker: hello" stays a note too,
    // so a colon alone doesn't make a directive. The last slide has just a class and a blank
    // comment, so it is dropped.
    auto slides = markdown_slides(deck);
    ASSERT_TRUE(slides) << slides.error();
    // The front matter's own closing line leaves an empty first slide, which is dropped; the
    // `---` inside the code fence splits the slide like any other.
    const std::string fence = inline_markdown_text("```");
    // The first heading becomes the title and a later one a bullet without its closing ##. List
    // markers go, nesting is flattened, and the table loses its dashed row and its blank row.
    EXPECT_EQ(describe(*slides),
              "[Quarterly review|lead] ~Ask about Q3\n"
              "[Results|] *Second heading *Revenue grew *Costs EUR fell *sub *Twelfth *Plain text *" +
                  fence +
                  " {A;B;} {1;2;} ~Speaker: hello\n"
                  "[|] *" +
                  fence + "\n");
    // A class and a note don't keep a slide, so this deck ends up empty, which is an error and not
    // an empty list.
    EXPECT_EQ(markdown_slides("---\n<!-- _class: lead -->\n<!-- note -->\n").error(), "the deck has no slides");
}

TEST(MarkdownDeck, NoFrontMatter) {
    // Without --- on the first line there is no front matter, so the first --- is a slide break.
    // The \r of a CRLF ending must neither reach the text nor hide a separator.
    auto slides = markdown_slides("Intro line\r\n---\n# Two\n");
    ASSERT_TRUE(slides);
    EXPECT_EQ(describe(*slides), "[|] *Intro line\n[Two|]\n");
    auto crlf = markdown_slides("---\r\nmarp: true\r\n---\r\n# One\r\n");
    ASSERT_TRUE(crlf);
    EXPECT_EQ(describe(*crlf), "[One|]\n");
    // Either the flag or the exact, case-sensitive name "deck" is enough.
    EXPECT_TRUE(is_deck(std::nullopt, true));
    EXPECT_TRUE(is_deck("deck", false));
    EXPECT_FALSE(is_deck("Deck", false));
    EXPECT_FALSE(is_deck(std::nullopt, false));
}

TEST(HtmlDeck, Slides) {
    const char* html = R"(<!doctype html><html><head><style>.slide{}</style></head><body>
<template><section class="slide"><h1>Hidden</h1></section></template>
<section class="slide"><h1>Deck <em>title</em></h1><p>By the team</p></section>
<section class="slide"><h2>  </h2><h3>Real title</h3>
  <p>Same</p><p>Same</p><p>Other</p><p>Same</p>
  <div><span>inline</span> text<br>more<ul><li>item one</li><li>item <b>two</b></li></ul></div>
  <table><tr><th>A</th><th>B</th></tr><tr><td>1</td></tr><tr><td></td><td> </td></tr></table>
  <table><tr><td>x</td><td>y</td></tr></table>
  <aside class="notes"><h1>Not a title</h1> Say <b>this</b></aside>
  <div class="NOTES" data-notes>second note</div>
  <section class="slide"><p>nested slide text</p></section>
</section>
<section class="slide"><h2>Part two</h2><aside class="notes"><img src="a.png"></aside><span aria-hidden="TRUE"><img src="b.png"></span></section>
<div class="slide Title-Slide"><p>body only</p><nav>menu</nav><script>x()</script></div>
<div class="slide"><table><tr><td><h2>Cell heading</h2></td></tr></table></div>
</body></html>)";
    auto r = html_slides(html);
    ASSERT_TRUE(r) << r.error();
    // The images sit inside a note and an aria-hidden element, and neither place counts as a
    // visual.
    EXPECT_FALSE(r->visuals);
    // A blank h2 is passed over for the h3, and repeats collapse just when adjacent. The first
    // table stays a table, its short row padded to two cells and its blank row dropped, while the
    // second becomes the bullet "x — y". A nested slide's text joins its parent, and a heading in
    // a table cell stays in the cell.
    EXPECT_EQ(describe(r->slides),
              "[Deck title|lead] *By the team\n"
              "[Real title|] *Same *Other *Same *inline text more *item one *item two *x — y *nested slide text "
              "{A;B;} {1;;} ~Not a title Say this ~second note\n"
              "[Part two|section]\n"
              "[|lead] *body only\n"
              "[|] {Cell heading;}\n");
}

TEST(HtmlDeck, VisualsAndErrors) {
    // An svg raises the warning even on a slide that is dropped for having no text.
    auto r =
        html_slides(R"(<div class="slide"><svg><text>chart</text></svg></div><div class="slide"><h1>T</h1></div>)");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->visuals);
    EXPECT_EQ(r->slides.size(), 1u);

    // A slide inside a template doesn't count, so this is the error for no slides, distinct from
    // the one for slides without text.
    EXPECT_EQ(html_slides("<p>no slides</p><template><div class='slide'>x</div></template>").error(),
              "this artifact has no .slide sections to export to PowerPoint");
    EXPECT_EQ(html_slides("<div class='slide'><img src='a.png'><svg></svg></div>").error(),
              "no slide text was found in this artifact to export to PowerPoint");

    auto out = pptx_from_html(R"(<div class="slide"><h1>T</h1><img src="x.png"></div>)", {"q1"}, std::nullopt, {});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->warnings, Lines{"Inline graphics and images aren’t included in the PowerPoint export."});
    auto plain_deck = pptx_from_html(R"(<div class="slide"><h1>T</h1></div>)", {}, std::nullopt, {});
    ASSERT_TRUE(plain_deck);
    EXPECT_TRUE(plain_deck->warnings.empty());
}

TEST(DeckSlide, WriterContent) {
    using pptx_writer::Layout;
    struct Case {
        const char* cls;
        bool bullets;
        Layout layout;
    };
    // A lead slide with bullets needs a body placeholder, so it falls back to the content layout.
    const Case cases[] = {{"section", false, Layout::SectionHeader},
                          {"lead", false, Layout::TitleSlide},
                          {"lead", true, Layout::TitleAndContent},
                          {"", false, Layout::TitleAndContent},
                          {"other", true, Layout::TitleAndContent}};
    for (const auto& c : cases) {
        Slide s{"T", c.cls, c.bullets ? Lines{"b"} : Lines{}, {}, {}};
        EXPECT_EQ(slide_content(s, 12192000, 6858000, {}).layout, c.layout) << c.cls << c.bullets;
    }

    Slide s{"T", "", {}, {{"A", "B", "C"}, {"1", "2", "3"}}, {"a", "b"}};
    Brand brand;
    brand.accent1 = "4A79B1";
    auto c = slide_content(s, 12192000, 6858000, brand);
    ASSERT_TRUE(c.table);
    // In EMU, the margin is a twentieth of the width: 12192000 / 20 = 609600. The remaining
    // 10972800 is split evenly over three columns, 3657600 each, and the top is a quarter of the
    // height, 6858000 / 4 = 1714500.
    EXPECT_EQ(c.table->col_widths, (std::vector<std::uint32_t>{3657600, 3657600, 3657600}));
    EXPECT_EQ(c.table->x, 609600);
    EXPECT_EQ(c.table->y, 1714500);
    EXPECT_TRUE(c.table->rows[0][0].bold);
    EXPECT_EQ(c.table->rows[0][0].fill, "4A79B1");
    EXPECT_EQ(c.table->rows[0][0].color, "FFFFFF");
    EXPECT_FALSE(c.table->rows[1][0].bold);
    EXPECT_FALSE(c.table->rows[1][0].fill);
    EXPECT_EQ(c.notes, "a\nb");
    // Without an accent colour the header row gets no fill.
    EXPECT_FALSE(slide_content(s, 12192000, 6858000, {}).table->rows[0][0].fill);
}
