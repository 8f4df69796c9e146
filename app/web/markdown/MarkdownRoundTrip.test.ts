import type { JSONContent } from "@tiptap/core";
import { describe, expect, test } from "vitest";
import { CANNOT_SAVE, documentRoundTrip, noteRoundTrip } from "./MarkdownRoundTrip";

const files = import.meta.glob<string>("./testdata/roundtrip/*.md", { query: "?raw", import: "default", eager: true });
const corpus = Object.entries(files).map(([path, text]) => ({ name: path.split("/").pop()!, text }));

// Text before the first block and after the last is not reproduced.
const blocksOnly = (text: string) => text.replace(/^\n+/, "").replace(/\n+$/, "");

function saved(codec: ReturnType<typeof documentRoundTrip>, text: string, edit?: (doc: JSONContent) => JSONContent) {
  const loaded = codec.load(text);
  return loaded.save(edit ? edit(structuredClone(loaded.doc)) : loaded.doc);
}

function textOf(node: JSONContent): string {
  return node.type === "text" ? (node.text ?? "") : (node.content ?? []).map(textOf).join("");
}

// Replaces the text of the first top-level paragraph whose text contains `needle`.
function editParagraph(needle: string, replacement: string) {
  return (doc: JSONContent) => {
    const target = (doc.content ?? []).find((n) => n.type === "paragraph" && textOf(n).includes(needle));
    if (!target) throw new Error(`no paragraph with ${needle}`);
    target.content = [{ type: "text", text: replacement }];
    return doc;
  };
}

describe("MarkdownRoundTrip", () => {
  test.each(corpus)("$name comes back byte for byte", ({ text }) => {
    expect(saved(documentRoundTrip(), text)).toEqual({ text: blocksOnly(text) });
  });

  test.each(corpus.filter((c) => !c.text.includes("q:Q")))("$name comes back byte for byte with the note set", ({ text }) => {
    expect(saved(noteRoundTrip(), text)).toEqual({ text: blocksOnly(text) });
  });

  test("the corpus is all there", () => {
    expect(corpus.length).toBe(12);
  });

  test("editing one paragraph keeps every other byte", () => {
    const cases = [
      { file: "08-spacing.md", needle: "Two blank lines", from: /Two blank lines above this paragraph\.\nA single line break inside it\.\nStill the same paragraph\./ },
      { file: "12-long-deliverable.md", needle: "Two accounts explain", from: /EMEA lost \*\*9%\*\*[^#]*held\./ },
      { file: "06-citations.md", needle: "See the", from: /See the \[raw export\][^\n]*/ },
    ];
    for (const c of cases) {
      const text = corpus.find((x) => x.name === c.file)!.text;
      const result = saved(documentRoundTrip(), text, editParagraph(c.needle, "A new paragraph."));
      expect(result, c.file).toEqual({ text: blocksOnly(text.replace(c.from, "A new paragraph.")) });
    }
  });

  test("of two identical paragraphs the untouched one keeps its text and place", () => {
    const text = "Same  words.\n\n\nMiddle.\n\nSame  words.";
    const result = saved(documentRoundTrip(), text, (doc) => {
      doc.content![2]!.content = [{ type: "text", text: "Changed." }];
      return doc;
    });
    expect(result).toEqual({ text: "Same  words.\n\n\nMiddle.\n\nChanged." });
  });

  test("a changed list is written fresh as a whole and its neighbours keep their text", () => {
    const text = "Intro  text.\n\n* one\n* two\n\n\nOutro  text.";
    const result = saved(documentRoundTrip(), text, (doc) => {
      const list = doc.content![1]!;
      list.content!.push({ type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "three" }] }] });
      return doc;
    });
    expect("text" in result && result.text).toMatch(/^Intro {2}text\.\n\n- one\n- two\n- three\n\n\nOutro {2}text\.$/);
  });

  test("fresh text is escaped only where the parser would read it differently", () => {
    const cases: [string, string][] = [
      ["1. not a list", "1\\. not a list"],
      ["a * b", "a * b"],
      ["snake_case", "snake_case"],
      ["_lead", "\\_lead"],
      ["# not a heading", "\\# not a heading"],
      ["- not a bullet", "\\- not a bullet"],
      ["use [brackets] and `ticks`", "use \\[brackets\\] and \\`ticks\\`"],
      ["a <b> tag and &amp; entity", "a &lt;b> tag and &amp;amp; entity"],
      ["<!-- kept as a comment -->", "<!-- kept as a comment -->"],
    ];
    for (const [typed, written] of cases) {
      const result = saved(documentRoundTrip(), "Old.", (doc) => {
        doc.content = [{ type: "paragraph", content: [{ type: "text", text: typed }] }];
        return doc;
      });
      expect(result, typed).toEqual({ text: written });
    }
  });

  test("a bare address the parser links by itself does not fail the check", () => {
    const result = saved(documentRoundTrip(), "Old.", (doc) => {
      doc.content = [{ type: "paragraph", content: [{ type: "text", text: "see https://example.org/x now" }] }];
      return doc;
    });
    expect(result).toEqual({ text: "see https://example.org/x now" });
  });

  test("a comment on a line of its own stays a comment", () => {
    const loaded = documentRoundTrip().load("<!-- keep -->\n\nText.");
    expect(loaded.doc.content![0]).toEqual({ type: "paragraph", content: [{ type: "text", text: "<!-- keep -->" }] });
    const result = loaded.save({ type: "doc", content: [...loaded.doc.content!, { type: "paragraph", content: [{ type: "text", text: "More." }] }] });
    expect(result).toEqual({ text: "<!-- keep -->\n\nText.\n\nMore." });
  });

  test("white space at the edges of marks and blocks is normalised before writing", () => {
    const result = saved(documentRoundTrip(), "Old.", (doc) => {
      doc.content = [
        { type: "paragraph" },
        { type: "paragraph", content: [{ type: "text", text: "  a " }, { type: "text", text: "bold ", marks: [{ type: "bold" }] }, { type: "text", text: "end  " }] },
        { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "   " }] },
      ];
      return doc;
    });
    expect(result).toEqual({ text: "a **bold** end" });
  });

  test("a document without a markdown form that reads back the same is refused", () => {
    const cases: { name: string; content: JSONContent[] }[] = [
      // A link mark inside the text of a citation has no markdown form.
      { name: "link in link", content: [{ type: "paragraph", content: [{ type: "citation", attrs: { href: "q:Q1#r1c1", title: null, text: "1.2m" }, marks: [{ type: "link", attrs: { href: "https://example.org" } }] }] }] },
      { name: "table cell with a hard break", content: [{ type: "table", content: [{ type: "tableRow", content: [{ type: "tableHeader", content: [{ type: "paragraph", content: [{ type: "text", text: "a" }, { type: "hardBreak" }, { type: "text", text: "b" }] }] }] }] }] },
    ];
    for (const c of cases) {
      const result = saved(documentRoundTrip(), "Old.", (doc) => ({ ...doc, content: c.content }));
      expect(result, c.name).toEqual({ error: CANNOT_SAVE });
    }
  });

  test("a text nested too deeply to parse loads as plain text and is never written back", () => {
    const loaded = documentRoundTrip().load(`${">".repeat(20000)} deep`);
    expect(loaded.doc.content).toHaveLength(1);
    expect(loaded.save(loaded.doc)).toEqual({ error: CANNOT_SAVE });
  });

  test("an emptied editor saves the empty text", () => {
    expect(saved(documentRoundTrip(), "# Title\n\nBody.", () => ({ type: "doc", content: [{ type: "paragraph" }] }))).toEqual({ text: "" });
  });
});
