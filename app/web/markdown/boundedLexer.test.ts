import { lexer, type Token } from "marked";
import { describe, expect, test } from "vitest";
import { boundedLexInline, markdownTokens } from "./boundedLexer";

const files = import.meta.glob<string>("./testdata/roundtrip/*.md", { query: "?raw", import: "default", eager: true });

function types(tokens: readonly Token[]): string[] {
  return tokens.flatMap((t) => [t.type, ...types((t as { tokens?: Token[] }).tokens ?? [])]);
}

function textOf(tokens: readonly Token[]): string {
  return tokens.map((t) => ("tokens" in t && t.tokens ? textOf(t.tokens) : t.type === "escape" || t.type === "text" ? t.text : t.raw)).join("");
}

describe("markdownTokens", () => {
  test("reads ordinary markdown exactly as the parser does", () => {
    const dense = "Some *emphasis*, **strong** and ~~gone~~ text, 2*3 and snake_case, _under_ [a link](https://example.org). ".repeat(500);
    for (const text of [...Object.values(files), dense]) expect(markdownTokens(text)).toEqual(lexer(text, { gfm: true }));
  });

  // Delimiters that find no partner made the parser search the rest of the text once each.
  test("text packed with delimiters that find no partner is read in bounded work, its delimiters as typed", () => {
    const hostile = [".*a", "(*a", "&_a", "[~a", "[|*a", "[~h\n"].map((unit) => unit.repeat(20_000));
    hostile.push("[".repeat(50_000));
    for (const text of hostile) {
      const tokens = markdownTokens(text);
      expect(tokens, text.slice(0, 8)).not.toBeNull();
      expect(types(tokens!).filter((t) => t === "em" || t === "strong" || t === "del"), text.slice(0, 8)).toEqual([]);
      expect(textOf(tokens!).replace(/\s+/g, ""), text.slice(0, 8)).toBe(text.replace(/\s+/g, ""));
    }
  });

  test("a bounded text spoils no other emphasis than its own", () => {
    const text = `Before *this* one.\n\n${".*a".repeat(20_000)}\n\nAfter **that** one.`;
    const tokens = markdownTokens(text)!;
    const paragraphs = tokens.filter((t) => t.type === "paragraph");
    expect(types([paragraphs[0]!])).toContain("em");
    expect(types([paragraphs[1]!])).not.toContain("em");
  });

  test("inline text of the app's own blocks is bounded too", () => {
    expect(types(boundedLexInline("*a*"))).toContain("em");
    expect(types(boundedLexInline(".*a".repeat(20_000)))).not.toContain("em");
  });
});
