// Whatever a person types reads back as typed, through the save path of every editor: the
// composer, a note and a document, in each place text can stand.
import { getSchema, type JSONContent } from "@tiptap/core";
import { describe, expect, test } from "vitest";
import { saveMarkdown } from "./composerCodec";
import { documentRoundTrip, noteRoundTrip, type SaveResult } from "./MarkdownRoundTrip";
import { noteExtensions } from "./noteKit";

const typed = [
  "<div>",
  "a < b",
  "&amp;",
  "AT&T",
  "*",
  "_x_",
  "[x]",
  "# not a heading",
  "1. not a list",
  "`code` and ``two``",
  "```",
  "\\",
  "C:\\new\\*",
  '<b>rawbold</b> <a href="https://example.org/">x</a>',
  "<!-- not a comment --> after",
  "see https://example.org/a_b and &copy;",
];

const text = (t: string, marks?: JSONContent["marks"]): JSONContent => (marks ? { type: "text", text: t, marks } : { type: "text", text: t });
const para = (...content: JSONContent[]): JSONContent => ({ type: "paragraph", content });
const item = (type: string, t: string, attrs?: Record<string, unknown>): JSONContent => ({ type, ...(attrs ? { attrs } : {}), content: [para(text(t))] });

const places: [string, (t: string) => JSONContent][] = [
  ["a paragraph", (t) => para(text(t))],
  ["after bold text", (t) => para(text("Bold", [{ type: "bold" }]), text(` ${t}`))],
  ["in bold", (t) => para(text("so "), text(t, [{ type: "bold" }]))],
  ["after a line break", (t) => para(text("first"), { type: "hardBreak" }, text(t))],
  ["a heading", (t) => ({ type: "heading", attrs: { level: 2 }, content: [text(t)] })],
  ["a bullet", (t) => ({ type: "bulletList", content: [item("listItem", t)] })],
  ["a task", (t) => ({ type: "taskList", content: [item("taskItem", t, { checked: false })] })],
  ["a quote", (t) => ({ type: "blockquote", content: [para(text(t))] })],
  [
    "a table cell",
    (t) => ({
      type: "table",
      content: [
        { type: "tableRow", content: [item("tableHeader", "Head")] },
        { type: "tableRow", content: [item("tableCell", t)] },
      ],
    }),
  ],
];

// The text of each text block, blocks apart; a link the parser adds to an address is no change.
function textOf(node: JSONContent): string {
  if (node.type === "text") return node.text ?? "";
  if (node.type === "hardBreak") return "\n";
  const inline = node.type === "paragraph" || node.type === "heading";
  return (node.content ?? []).map(textOf).join(inline ? "" : "|");
}

const composerSchema = getSchema(noteExtensions(() => ""));

const editors: [string, (doc: JSONContent) => SaveResult, (md: string) => JSONContent][] = [
  ["the composer", (doc) => saveMarkdown(composerSchema.nodeFromJSON(doc).toJSON()), (md) => noteRoundTrip().parse(md)],
  ["a note", (doc) => noteRoundTrip().load("Old note.").save(doc), (md) => noteRoundTrip().parse(md)],
  ["a document", (doc) => documentRoundTrip().load("# Title\n\nOld text.").save(doc), (md) => documentRoundTrip().parse(md)],
];

describe("typed text", () => {
  test.each(editors)("reads back as typed through %s", (_name, save, parse) => {
    for (const [where, make] of places) {
      for (const t of typed) {
        const doc: JSONContent = { type: "doc", content: [make(t)] };
        const result = save(doc);
        expect(result, `${t} in ${where}`).toHaveProperty("text");
        const back = parse((result as { text: string }).text);
        expect(textOf(back), `${t} in ${where}`).toBe(textOf(doc));
      }
    }
  });
});
