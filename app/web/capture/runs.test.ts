import { describe, expect, it } from "vitest";
import { finishParagraph, fontFamily, makeRun, pushRun, type RunStyle, transformText } from "./runs";
import type { TextRun } from "./scene";

const style = (over: Partial<RunStyle> = {}): RunStyle => ({
  fontFamily: "Inter, sans-serif", fontSize: "20px", fontWeight: "400", fontStyle: "normal",
  textDecorationLine: "none", textTransform: "none", color: "rgb(17, 24, 39)", letterSpacing: "normal", ...over,
});

describe("runs", () => {
  it("picks the first named family, or a stand-in for generic lists", () => {
    const cases: [string, string][] = [
      ['"Inter Display", Inter, sans-serif', "Inter Display"],
      ["system-ui, -apple-system, 'Segoe UI', sans-serif", "Segoe UI"],
      ["ui-monospace, monospace", "Menlo"],
      ["serif", "Georgia"],
      ["ui-serif, serif", "Georgia"],
      ["sans-serif", "Helvetica Neue"],
      ["cursive", "Helvetica Neue"],
      ["", "Helvetica Neue"],
    ];
    for (const [list, want] of cases) expect(fontFamily(list), list).toBe(want);
  });

  it("applies text transforms", () => {
    expect(transformText("net revenue’s up", "capitalize")).toBe("Net Revenue’s Up");
    expect(transformText("q3 at-a-glance", "capitalize")).toBe("Q3 At-A-Glance");
    expect(transformText("Mixed", "uppercase")).toBe("MIXED");
    expect(transformText("Mixed", "full-width")).toBe("Mixed");
  });

  it("reads weight, style, decoration, colour and spacing, with the opacity on the colour", () => {
    const r = makeRun("x", style({ fontWeight: "600", fontStyle: "oblique 10deg", textDecorationLine: "underline line-through",
      color: "rgba(0, 0, 0, 0)", letterSpacing: "1.5px", fontSize: "0px" }), 0.5)!;
    expect(r).toEqual({ text: "x", font: "Inter", size: 16, bold: true, italic: true, underline: true,
      color: { hex: "000000", alpha: 0.5 }, letter_spacing: 1.5 });
    expect(makeRun("x", style({ fontWeight: "bold", letterSpacing: "junk" }), 1)).toMatchObject({ bold: true, letter_spacing: 0 });
    expect(makeRun("x", style({ fontWeight: "500" }), 1)?.bold).toBe(false);
    expect(makeRun("", style(), 1)).toBeNull();
  });

  it("joins neighbouring runs only when they look the same", () => {
    const runs: TextRun[] = [];
    pushRun(runs, makeRun(" Net ", style(), 1));
    pushRun(runs, makeRun("revenue ", style({ fontSize: "20.1px", color: "rgba(17, 24, 39, 0.99)" }), 1));
    pushRun(runs, makeRun("grew", style({ fontWeight: "700" }), 1));
    pushRun(runs, makeRun(" 12% ", style({ letterSpacing: "0.5px" }), 1));
    expect(runs.map((r) => r.text)).toEqual([" Net revenue ", "grew", " 12% "]);
    const p = finishParagraph({ align: "left", space_after: 0, runs });
    expect(p?.runs.map((r) => r.text)).toEqual(["Net revenue ", "grew", " 12%"]);
    expect(finishParagraph({ align: "left", space_after: 0, runs: [makeRun("  ", style(), 1)!] })).toBeNull();
  });
});
