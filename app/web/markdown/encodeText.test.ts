import { describe, expect, it } from "vitest";
import { encodeMarkdownText } from "./encodeText";

describe("markdown text encoding", () => {
  it("escapes what would start formatting or an entity, and nothing else", () => {
    const cases: [string, string][] = [
      ["a * b", "a * b"],
      ["2*3", "2\\*3"],
      ["snake_case", "snake_case"],
      ["_lead", "\\_lead"],
      ["a _ b", "a _ b"],
      ["日本_語", "日本_語"],
      ["[x] `y` ~z~", "\\[x\\] \\`y\\` \\~z\\~"],
      ["a < b <b>", "a < b &lt;b>"],
      ["AT&T &amp; &#38; &x", "AT&T &amp;amp; &amp;#38; &x"],
      ["C:\\path \\* ", "C:\\path \\\\\\* "],
    ];
    for (const [text, want] of cases) expect(encodeMarkdownText(text, false), text).toBe(want);
  });

  it("escapes block starts at the start of the block and of every line", () => {
    const cases: [string, boolean, string][] = [
      ["2024. A good year", true, "2024\\. A good year"],
      ["3) then", true, "3\\) then"],
      ["# not a heading", true, "\\# not a heading"],
      ["#tag", true, "#tag"],
      ["> quote", true, "\\> quote"],
      ["- item", true, "\\- item"],
      ["---", true, "\\---"],
      ["==", true, "\\=="],
      ["- item", false, "- item"],
      ["x\n- item\n1. one", false, "x\n\\- item\n1\\. one"],
    ];
    for (const [text, start, want] of cases) expect(encodeMarkdownText(text, start), text).toBe(want);
  });
});
