import { describe, expect, it } from "vitest";
import { artifactTitle, citationState, isHtmlDeck } from "./artifact";

describe("artifact", () => {
  it("is a deck when some class names slide as a whole word", () => {
    const cases: [string, boolean][] = [
      ['<section class="slide">', true],
      ["<section class='intro SLIDE'>", true],
      ['<div class="slide-title">', true],
      ['<div class="deck slide active">', true],
      ['<div class="slideshow">', false],
      ['<div class="subslide">', false],
      ['<div data-class="slide">', false],
      ["<p>a slide about slides</p>", false],
      ["", false],
    ];
    for (const [html, want] of cases) expect(isHtmlDeck(html), html).toBe(want);
  });

  it("titles by the meta, else the file name, else the path", () => {
    expect(artifactTitle("artifacts/q3.html", { title: "Q3 at a glance", topics: [], sources: [] })).toBe("Q3 at a glance");
    expect(artifactTitle("artifacts/q3.HTML", null)).toBe("q3");
    expect(artifactTitle("artifacts/q3.html", { title: "", topics: [], sources: [] })).toBe("q3");
    expect(artifactTitle("artifacts/.html", null)).toBe("artifacts/.html");
  });

  it("counts cited and stale numbers from spans and query references", () => {
    const html = `<p><span data-cite="q:Q1#r1c2" data-label="EMEA">1.2m</span>
      <span data-cite="q:Q2#r1c1">40%</span><span data-cite="q:Q1#r2c2">0.9m</span></p>
      <figure data-query="Q3"></figure><figure data-query="Q3"></figure><figure data-query="Q1"></figure>`;
    const none = citationState(html, []);
    expect([none.cited, none.stale]).toEqual([5, 0]);
    const q1 = citationState(html, ["Q1"]);
    expect([q1.cited, q1.stale]).toEqual([5, 3]);
    expect(q1.staleCites.map((c) => [c.row, c.value, c.label])).toEqual([[1, "1.2m", "EMEA"], [2, "0.9m", ""]]);
    // Only a stale query reference: counted, but no row for the refresh panel.
    const q3 = citationState(html, ["Q3"]);
    expect([q3.stale, q3.staleCites.length]).toEqual([1, 0]);
    expect(citationState(null, ["Q1"])).toEqual({ cited: 0, stale: 0, staleCites: [] });
  });
});
