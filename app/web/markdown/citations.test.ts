import { describe, expect, it } from "vitest";
import { blockKind, citeRecords, htmlCitations, htmlQueryIds, kpiFigures, parseCiteTarget } from "./citations";

describe("citations", () => {
  it("accepts only a whole citation target", () => {
    expect(parseCiteTarget("q:Q7#r2c3")).toEqual({ id: "Q7", row: 2, col: 3 });
    for (const bad of ["q:Q7#r2c3x", "xq:Q7#r2c3", "q:7#r2c3", "q:Q7#r2", "q:Q7#rc3"]) expect(parseCiteTarget(bad), bad).toBeNull();
  });

  it("collects cites from text, lists, table bodies and custom blocks, not table headers", () => {
    const text = [
      "Revenue [1,234](q:Q7#r2c3 \"Total revenue\") grew.",
      "",
      "| [h](q:Q1#r1c1) | b |",
      "| --- | --- |",
      "| [9](q:Q1#r3c2) | x |",
      "",
      "- item [5](q:Q2#r1c1)",
      "",
      "```kpi",
      "Revenue | [4.8M](q:Q2#r2c2 \"Q3 revenue\") | +10%",
      "```",
      "",
      "[plain](https://example.com)",
    ].join("\n");
    const { count, cites } = citeRecords(text);
    expect(count).toBe(4);
    expect(cites.map((c) => `${c.id}:${c.row}:${c.col}:${c.value}:${c.label}`)).toEqual([
      "Q7:2:3:1,234:Total revenue",
      "Q1:3:2:9:",
      "Q2:1:1:5:",
      "Q2:2:2:4.8M:Q3 revenue",
    ]);
  });

  it("reads kpi figures and block kinds", () => {
    expect(kpiFigures("only one part\n\n")).toEqual([]);
    expect(kpiFigures(" Revenue | 4.8M | +10% | vs Q2 \n| no label\nMargin|38%")).toEqual([
      { label: "Revenue", value: "4.8M", change: "+10% | vs Q2" },
      { label: "Margin", value: "38%", change: "" },
    ]);
    expect(blockKind("callout warn")).toEqual({ kind: "callout", level: "warn" });
    expect(blockKind("callout note")).toEqual({ kind: "callout", level: "info" });
    expect(blockKind("kpi")).toEqual({ kind: "kpi" });
    expect(blockKind("ts")).toBeNull();
  });

  it("finds citations and query ids in HTML", () => {
    const html = '<p><span class="n" data-cite="q:Q3#r2c3" data-label="EMEA revenue">1.29 M</span> <b data-query="Q4"></b><i data-query="Q4"></i><i data-query="Q1"></i></p>';
    expect(htmlCitations(html)).toEqual([{ id: "Q3", row: 2, col: 3, label: "EMEA revenue", value: "1.29 M" }]);
    expect(htmlQueryIds(html)).toEqual(["Q4", "Q1"]);
  });

  it("reads citations and query ids in HTML as a browser reads their attributes", () => {
    const cases: [string, string, { label: string; value: string }[], string[]][] = [
      ["single quotes", `<span data-cite='q:Q3#r2c3' data-label='EMEA "net" revenue'>1.29 M</span>`, [{ label: 'EMEA "net" revenue', value: "1.29 M" }], []],
      ["bare values", "<span data-cite=q:Q3#r2c3 data-label=Revenue>1.29 M</span><b data-query=Q2></b>", [{ label: "Revenue", value: "1.29 M" }], ["Q2"]],
      ["references in the label and the value", '<span data-cite="q:Q3#r2c3" data-label="R&amp;D &#8211; spend">&#x20AC;1.2&nbsp;M</span>', [{ label: "R&D – spend", value: "€1.2\u00a0M" }], []],
      ["names in any case, spaces around =", `<SPAN Data-Cite = "q:Q3#r2c3" DATA-LABEL='x'>7</SPAN><i DATA-QUERY = 'Q5'></i>`, [{ label: "x", value: "7" }], ["Q5"]],
      ["a > inside another attribute", '<span title="a > b" data-cite="q:Q3#r2c3">7</span>', [{ label: "", value: "7" }], []],
      ["the first of a repeated name", '<span data-cite="q:Q3#r2c3" data-label="first" data-label="second">7</span>', [{ label: "first", value: "7" }], []],
      ["a reference in a query id", '<i data-query="Q&#49;"></i><i data-query="Q1x"></i><i data-query=""></i>', [], ["Q1"]],
      ["not an attribute", '<span data-labels="x" data-cite="q:Q3#r2c3">7</span><i xdata-query="Q9"></i>', [{ label: "", value: "7" }], []],
    ];
    for (const [name, html, cites, ids] of cases) {
      expect(htmlCitations(html), name).toEqual(cites.map((c) => ({ id: "Q3", row: 2, col: 3, ...c })));
      expect(htmlQueryIds(html), name).toEqual(ids);
    }
  });

  it("reads hostile HTML in one pass", () => {
    const hostile = [`<span a='`.repeat(50_000), "<span ".repeat(50_000), `<i data-query="`.repeat(50_000), "<span a=b ".repeat(50_000)];
    for (const html of hostile) {
      expect(htmlCitations(html)).toEqual([]);
      expect(htmlQueryIds(html)).toEqual([]);
    }
  });
});
