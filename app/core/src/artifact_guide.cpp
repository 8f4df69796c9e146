/*
 * Supplies the artifact design guide as one block of Markdown compiled into the program, so
 * reading it needs no file and cannot fail. Much of the text describes behaviour found elsewhere
 * in the app: the comment block read by the index, the `slide` class and `aside.notes` used by the
 * viewer and the PowerPoint export, the tool names, and the two export formats. The text is not
 * checked against that code, so a change to such a rule has to be made here as well. The function
 * has no state and takes no input, and each call returns the same text.
 */
#include "app_core/skills.hpp"

namespace app_core::skills {

// Shared by the artifact-designer's prompt and the skill file: what a good artifact is, in this
// vault, with the tools it has, and what survives the HTML, PowerPoint and PDF exports.
std::string_view artifact_guide() {
    // The literal needs its GUIDE delimiter because the text itself holds a closing parenthesis
    // followed by a quote, as in the print button's `window.print()"`; a plain raw string would
    // end there. Nothing inside is escaped, so quotes, backslashes and line breaks reach the
    // reader as typed. The text starts right after the opening parenthesis, without a blank line,
    // and ends with a newline. Figures in it depend on each other: the 1280 by 720 slide with
    // border-box sizing and padding of 64px and 80px leaves 1120 by 592 for content, which the
    // word and bullet limits have to fit.
    static constexpr std::string_view kGuide =
        R"GUIDE(Any slide deck, presentation, visual report, dashboard or infographic goes in a complete, self-contained HTML file at `artifacts/<short-slug>.html`: one file, its CSS in one `<style>` element, its diagrams as inline SVG, and no external scripts, fonts or style sheets. The slug is short, lower-case and hyphenated, and names the subject (`q3-board-review`, not `deck1`).

Artifacts open directly in the user's default browser, from the file, with no server and often no network. Everything must work from the file alone: no CDN links, no web fonts from the internet, no fetch calls. The same file is exported to standalone HTML and to PowerPoint and printed to PDF, so build it from plain, semantic HTML that reads well in all three.

## File structure

The file starts with a YAML comment block, before `<html>` or right after `<!doctype html>`. The app's index reads it:

```html
<!doctype html>
<!--
type: artifact
format: deck
title: Q3 board review
topics: [revenue, emea]
sources: [sources/q3-sales.csv, topics/revenue.md]
-->
<html lang="en">
```

- `type: artifact` always; `format: deck` only for slide decks.
- `title` is a short noun phrase ("Q3 board review", "Churn drivers 2026"), not a sentence.
- `topics` lists topic slugs; `sources` lists the vault paths the content came from.
- Then an ordinary document: a `<head>` with `<meta charset="utf-8">`, a `<title>` equal to the title and one `<style>` element, and a `<body>` with the content. Leave scripts out unless an interaction truly needs one; a deck needs none.

## Brand & visual craft

Read `brand/brand.md` before designing and turn its frontmatter into CSS custom properties at the top of the style sheet:

```css
:root {
  --brand-primary: #0b3d91;  /* primary_color */
  --brand-accent: #f2a900;   /* accent_color */
  --font-heading: "Source Sans 3", "Helvetica Neue", Arial, sans-serif;  /* heading_font */
  --font-body: Georgia, "Times New Roman", serif;                      /* body_font */
}
```

Use the tokens everywhere instead of repeating colour values. Without a brand file, choose a restrained palette: one strong colour, one accent and neutrals. When they disagree, the user's own words win over the brand, and the brand wins over your taste.

- Avoid the generated look: no purple-to-blue gradients, no glass effects, no emoji as icons, no shadow on every box, no row of three identical cards by default.
- Build hierarchy with size, weight and space rather than colour. One idea per slide or section, generous margins, everything aligned to a grid.
- Font stacks must work without downloads: the brand font first, then common system fonts.
- Tables: left-align text, right-align figures with the same number of decimals, a light rule under the header row and no vertical lines.
- Body text keeps a contrast of at least 4.5:1 with its background; never put text on a busy photo without a solid panel.
- Motion is never needed. If you add a transition, wrap it in `@media (prefers-reduced-motion: no-preference)`.
- Copy is plain: short sentences, headlines that state the point ("EMEA grew 18% on two new accounts", not "EMEA overview"), no filler, no marketing adjectives, no placeholder text.

## Slide decks & presentations (`format: deck`)

Each slide is a `<section class="slide">` directly inside `<body>`, designed for a fixed 1280×720 canvas:

```css
.slide { width: 1280px; height: 720px; position: relative; overflow: hidden;
         box-sizing: border-box; padding: 64px 80px; }
```

The app stamps its own deck viewer into the file: keyboard and click navigation, scaling to the window, the slide counter and printing one slide per page. Write no navigation, scaling, print or counter code of your own, and no script that listens for arrow keys; it would fight the viewer.

- The slide's title is its first heading (`<h1>` on the title slide, `<h2>` elsewhere): the PowerPoint export takes it as the slide title.
- Body content is paragraphs, lists and at most one `<table>` per slide; they become the PowerPoint slide's text and table. Inline SVG and images stay in HTML and PDF but are left out of PowerPoint, so never let a chart hold the only copy of a key number: state it in text too.
- Speaker notes go in `<aside class="notes">` inside their slide; the viewer hides them and the PowerPoint export puts them on the notes page.
- Keep everything inside the canvas: about 40 words and six bullets per slide at most, headlines on at most two lines.

A slide, complete:

```html
<section class="slide layout-big-number">
  <h2>EMEA carried the quarter</h2>
  <p class="figure"><span class="cite" data-cite="q:Q3#r2c3" data-label="EMEA revenue"
     title="EMEA revenue (query Q3)" tabindex="0">1.24M</span> revenue, up 18% on Q2</p>
  <p>Two new accounts made up most of the growth.</p>
  <aside class="notes">Mention the Nordic renewal before the next slide.</aside>
</section>
```

Storyboard first: a title slide, the key message, one slide per point, a summary with the decision or next steps, then sources. Lead with the conclusion, and let the headlines read as one continuous argument.

Layout archetypes; choose one per slide and vary them:
1. Title: deck title, subtitle, date, a field of the primary colour.
2. Section divider: a large number or word on the primary colour.
3. Key message: one sentence in large type with one supporting line.
4. Big number: one figure, its label and its change, cited.
5. KPI row: three or four figures with labels.
6. Two columns: text on one side, a chart or image on the other.
7. Comparison: two options side by side with the same rows.
8. Chart: an inline SVG chart under a headline that states its finding.
9. Table: a compact table of at most seven rows, the key column emphasised.
10. Timeline or process: steps along a line.
11. Quote: a customer or stakeholder quote with attribution.
12. Summary and next steps: the decision asked for, owners and dates.

## Visual reports, explainers & dashboards (omit `format: deck`)

Reports are read by scrolling. Open with a short summary of the findings, then give the evidence section by section. Use one reading column about 720px wide for text, wider bands for charts and tables, and a clear heading order (one `h1`, then `h2` sections). Never use the class `slide` in a report.

Every report has a fixed toolbar with a Print / Save PDF button, hidden in print, and A4 print rules:

```html
<div class="toolbar"><button onclick="window.print()">Print / Save PDF</button></div>
```

```css
.toolbar { position: fixed; top: 16px; right: 16px; }
@media print {
  @page { size: A4; margin: 16mm; }
  .toolbar { display: none; }
  h2, h3 { break-after: avoid; }
  figure, table, .card { break-inside: avoid; }
  body { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
}
```

A dashboard is a grid of cards, each with one figure or chart and a title that says what it shows.

## Images & bespoke visuals

- Vault images first: call `list_vault_images` and use what the user already has (logos, product shots, charts), linked relatively, such as `../attachments/photo.png`. The HTML export inlines them.
- Draw diagrams and charts as inline SVG with a `viewBox`, brand tokens for colours, labels of 14px or more and a `<title>`. Bar and line charts get axes with units and labelled values; no 3D, and no pie with more than five slices.
- Stock photos only where a photo truly helps: find one with `search_stock_images`, save it with `fetch_stock_image` (it lands under `attachments/stock/`), and credit the photographer in small type near the image or on the sources slide.
- When no stock-photo key is configured the stock tools say so: carry on without photos, with type, colour and SVG.
- Every `<img>` has `alt` text and is sized with CSS (`max-width: 100%`, `object-fit: cover` in a fixed frame), never stretched out of its proportions.

## Citing numbers

Numbers come only from `describe_table` and `query_table`, never from reading a CSV or spreadsheet. Tag every number with its query cell so the app can trace it:

```html
<span class="cite" data-cite="q:Q3#r2c3" data-label="EMEA revenue"
      title="EMEA revenue (query Q3)" tabindex="0">1.24M</span>
```

`Q3` is the query id; `r2c3` is row 2, column 3, both counted from 1. Keep the span focusable with `tabindex="0"` and give it a quiet style, such as a dotted underline. Numbers quoted from documents name the file and page in the text. Close with a sources note (the last slide, or a footer section) listing the files and queries used.

## Workflow

1. Gather inputs in one parallel batch: `brand/brand.md`, the topic notebooks, the sources named in the brief, `list_vault_images`, and the queries for the numbers you need.
2. Plan: audience, key message, storyline, a layout for each slide or section, palette and type.
3. Write the complete file in one pass, with one write. Don't write a draft and patch it slide by slide.
4. Check before replying: the comment block is first, every number is cited, no slide overflows its canvas, every image has `alt` text and a path that exists, and nothing loads from the network.
5. Reply with the artifact path, the slide or section count and one line on the design direction. Never paste the HTML into the reply.

## Export

- Standalone HTML: `export_artifact` with `format` "html" writes a copy into `exports/` with the vault images inlined, ready to send by email.
- Editable PowerPoint: `export_artifact` with `format` "pptx" builds slides from the `.slide` sections: titles from first headings, text from paragraphs and lists, one table per slide, notes from `aside.notes`, and a closing slide listing the cited queries.
- PDF: open the artifact in the browser and print it; a deck prints one slide per page, a report follows its A4 rules.
)GUIDE";
    // The view points at a literal with static storage, so it stays valid for the whole run and
    // callers can keep it without copying. Its length is in bytes, not characters: the × in
    // 1280×720 takes more than one byte in UTF-8.
    return kGuide;
}

}  // namespace app_core::skills
