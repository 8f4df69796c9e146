import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { MarkdownView } from "./MarkdownView";

const html = (text: string, onCite?: () => void) => renderToStaticMarkup(createElement(MarkdownView, { text, onCite }));

describe("MarkdownView", () => {
  it("never turns written HTML into elements", () => {
    const out = html('<script>alert(1)</script>\n\nHi <img src=x onerror="alert(2)"> there');
    expect(out).not.toMatch(/<script|<img/);
    expect(out).toContain("&lt;script&gt;alert(1)&lt;/script&gt;");
    expect(out).toContain("&lt;img src=x onerror=&quot;alert(2)&quot;&gt;");
  });

  it("shows links by what they point at", () => {
    const cases: [string, RegExp][] = [
      ["[1,234](q:Q7#r2c3 \"Total revenue\")", /data-slot="citation-chip" aria-label="1,234, Total revenue"/],
      ["[1,234](q:Q7#r2c3x)", /<span title="q:Q7#r2c3x" class="underline decoration-dotted[^"]*">1,234<\/span>/],
      ["[plan](../../attachments/a%20b.pdf)", /data-slot="file-link" title="Open attachments\/a b.pdf"/],
      ["[draft](deliverables/q3.md)", /<span title="deliverables\/q3.md" class="underline/],
      ["![chart](sources/c.png)", /\[image: <!-- -->chart<!-- -->\]|\[image: chart\]/],
      ["![chart](attachments/c.png)", /<img src="vault:\/\/localhost\/attachments%2Fc.png" alt="chart"/],
    ];
    for (const [text, want] of cases) expect(html(text), text).toMatch(want);
    expect(html("[1](q:Q7#r2c3)")).toMatch(/citation-chip[^>]*disabled/);
    expect(html("[1](q:Q7#r2c3)", () => {})).not.toMatch(/citation-chip[^>]*disabled/);
  });

  it("draws the app's own blocks, falling back to code", () => {
    const kpi = html("```kpi\nRevenue | 4.8M | +10% | vs Q2\nMargin | 38%\n```");
    expect(kpi).toContain('data-slot="kpi"');
    expect(kpi).toContain("+10% | vs Q2");
    expect(html("```kpi\njust text\n```")).toMatch(/<pre[^>]*>just text<\/pre>/);
    expect(html("```callout warn\nCareful\n```")).toMatch(/data-slot="callout" data-level="warn"/);
    expect(html("```callout tip\nNote\n```")).toMatch(/data-slot="callout" data-level="info"/);
  });

  it("sits headings two levels down, with the deepest ones alike", () => {
    expect(html("# A")).toMatch(/^<div[^>]*><h3/);
    const h4 = html("#### D").replace(/<\/?h\d/g, "");
    const h6 = html("###### D").replace(/<\/?h\d/g, "");
    expect(h4).toBe(h6);
  });

  it("shows task items with their state", () => {
    const out = html("- [x] done\n- [ ] open");
    expect(out).toContain('aria-label="Done"');
    expect(out).toContain('aria-label="To do"');
    expect(out).toContain("line-through");
  });
});

describe("character references", () => {
  it("are read as their characters, never as markup", async () => {
    const { decodeEntities } = await import("./entities");
    expect(decodeEntities("&lt;b&gt; &amp;amp; &#38; &#x1F600; &#0; &bogus; & x")).toBe("<b> &amp; & 😀 \ufffd &bogus; & x");
    expect(html("a &lt;b>c&lt;/b> &amp;amp;")).toContain("a &lt;b&gt;c&lt;/b&gt; &amp;amp;");
  });
});

describe("hostile text", () => {
  it("is shown as it is when nested too deep or beyond the parser", () => {
    const cases = [">".repeat(5000) + " deep", "*".repeat(20000) + "a" + "*".repeat(20000), Array.from({ length: 400 }, (_, i) => " ".repeat(i * 2) + "- a").join("\n")];
    const shown = (out: string) => out.replace(/<[^>]*>/g, "").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
    for (const text of cases) expect(shown(html(text)), text.slice(0, 20)).toContain(text);
    expect(html(cases[0]!)).toMatch(/whitespace-pre-wrap/);
  });
});
