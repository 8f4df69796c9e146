// Loads markdown into an editor document and writes the edited document back so that every
// block the user did not touch keeps its stored text, separators included. A text is only
// ever returned after it was parsed again and read back as the edited document.
import { type Extensions, getSchema, type JSONContent } from "@tiptap/core";
import { MarkdownManager } from "@tiptap/markdown";
import type { Schema } from "@tiptap/pm/model";
import { attachmentPathOf } from "../client/attachments";
import { parseCiteTarget } from "./citations";
import { documentSet, HTML_COMMENT, noteSet } from "./docKit";
import { decodeEntities } from "./entities";
import { applyContextEncoding } from "./encodeText";

export const CANNOT_SAVE = "This text can’t be saved as markdown without changing it.";

export type SaveResult = { text: string } | { error: string };

export interface Loaded {
  doc: JSONContent;
  save: (edited: JSONContent) => SaveResult;
}

interface Block {
  text: string;
  index: number;
  separator: string | null;
}

interface LexToken {
  type: string;
  raw: string;
}

// The manager's internals this codec builds on: its lexer, block parsing without the blank
// lines turned into empty paragraphs, and the hook for comments.
interface ManagerInternals {
  createLexer(): { lex(src: string): LexToken[] };
  parseTokens(tokens: LexToken[], implicitEmpty: boolean): JSONContent[];
  parseHTMLToken(token: { text?: string; raw?: string; block?: boolean }): unknown;
  htmlAsLiteralText(html: string, block: boolean): unknown;
}

function internals(m: MarkdownManager): ManagerInternals {
  return m as unknown as ManagerInternals;
}

// A block of raw HTML that is one comment becomes its text, so comments survive editing.
function keepComments(m: MarkdownManager): void {
  const inner = internals(m);
  const original = inner.parseHTMLToken.bind(m);
  inner.parseHTMLToken = (token) => {
    const html = token.text || token.raw || "";
    if (HTML_COMMENT.test(html.trim())) return inner.htmlAsLiteralText(html.trim(), !!token.block);
    return original(token);
  };
}

const INLINE_AT_TOP = new Set(["text", "image", "attachment", "citation", "hardBreak"]);

function isEmptyParagraph(n: JSONContent): boolean {
  return n.type === "paragraph" && (n.content ?? []).length === 0;
}

export class MarkdownRoundTrip {
  readonly extensions: Extensions;
  private readonly schema: Schema;
  private readonly reader: MarkdownManager;
  private readonly writer: MarkdownManager;

  constructor(extensions: Extensions) {
    this.extensions = extensions;
    this.schema = getSchema(extensions);
    this.reader = new MarkdownManager({ extensions });
    this.writer = new MarkdownManager({ extensions });
    keepComments(this.reader);
    keepComments(this.writer);
    applyContextEncoding(this.writer);
  }

  private lex(text: string): LexToken[] {
    return internals(this.reader).createLexer().lex(text);
  }

  // Markdown to the editor's JSON. Blank lines carry no content of their own, so they are
  // not turned into empty paragraphs.
  parse(text: string): JSONContent {
    const content = internals(this.reader).parseTokens(this.lex(text), false);
    const wrapped: JSONContent[] = [];
    for (const node of content) {
      if (node.type && INLINE_AT_TOP.has(node.type)) wrapped.push({ type: "paragraph", content: [node] });
      else if (!isEmptyParagraph(node)) wrapped.push(node);
    }
    const doc = this.linkedToNodes({ type: "doc", content: wrapped });
    return this.schema.nodeFromJSON(doc).toJSON() as JSONContent;
  }

  private linkedToNodes(node: JSONContent): JSONContent {
    if (node.type === "text") {
      const marks = node.marks ?? [];
      const link = marks.find((m) => m.type === "link");
      const href = String(link?.attrs?.href ?? "");
      if (link) {
        const kind = parseCiteTarget(href) && this.schema.nodes.citation ? "citation" : attachmentPathOf(href) && this.schema.nodes.attachment ? "attachment" : null;
        if (kind) {
          const rest = marks.filter((m) => m !== link);
          const attrs = { href, title: link.attrs?.title ?? (kind === "attachment" ? "" : null), text: node.text ?? "" };
          return rest.length ? { type: kind, attrs, marks: rest } : { type: kind, attrs };
        }
      }
      return node;
    }
    return node.content ? { ...node, content: node.content.map((c) => this.linkedToNodes(c)) } : node;
  }

  private nodesToLinked(node: JSONContent): JSONContent {
    if (node.type === "citation" || node.type === "attachment") {
      const title = node.attrs?.title ? String(node.attrs.title) : null;
      return { type: "text", text: String(node.attrs?.text ?? ""), marks: [...(node.marks ?? []), { type: "link", attrs: { href: String(node.attrs?.href ?? ""), title } }] };
    }
    return node.content ? { ...node, content: node.content.map((c) => this.nodesToLinked(c)) } : node;
  }

  private fresh(block: JSONContent): string {
    return this.writer.serialize({ type: "doc", content: [this.nodesToLinked(block)] }).trim();
  }

  // The loaded text cut into its top-level blocks, each with the text before it.
  private blocks(text: string): Block[] {
    const tokens = this.lex(text);
    if (tokens.map((t) => t.raw).join("") !== text) return [];
    const out: Block[] = [];
    let pos = 0;
    let prevEnd: number | null = null;
    for (const t of tokens) {
      const start = pos;
      pos += t.raw.length;
      if (t.type === "space") continue;
      const lead = /^\n*/.exec(t.raw)![0].length;
      const trail = /\n*$/.exec(t.raw)![0].length;
      const from = start + lead;
      const to = Math.max(from, pos - trail);
      out.push({ text: text.slice(from, to), index: out.length, separator: prevEnd === null ? null : text.slice(prevEnd, from) });
      prevEnd = to;
    }
    return out;
  }

  load(text: string): Loaded {
    let doc: JSONContent;
    try {
      doc = this.parse(text);
    } catch {
      // Too deeply nested for the parser: shown as its plain text and never written back.
      const content = text.trim() ? [{ type: "paragraph", content: [{ type: "text", text: text.trim() }] }] : [];
      return { doc: { type: "doc", content }, save: () => ({ error: CANNOT_SAVE }) };
    }
    const registry = new Map<string, Block[]>();
    for (const block of this.blocks(text)) {
      let alone: JSONContent[];
      try {
        alone = this.parse(block.text).content ?? [];
      } catch {
        continue;
      }
      if (alone.length !== 1) continue;
      const id = JSON.stringify(alone[0]);
      registry.set(id, [...(registry.get(id) ?? []), block]);
    }
    const separators = new Map<number, string>();
    for (const list of registry.values()) for (const b of list) if (b.separator !== null) separators.set(b.index, b.separator);
    return { doc, save: (edited) => this.save(edited, registry, separators) };
  }

  private assemble(nodes: JSONContent[], registry: Map<string, Block[]>, separators: Map<number, string>, strict: boolean): string {
    const used = new Set<Block>();
    let out = "";
    let prev = -1;
    for (const node of nodes) {
      const block = (registry.get(JSON.stringify(node)) ?? []).find((b) => !used.has(b));
      let index: number;
      if (block) {
        used.add(block);
        index = block.index;
      } else index = strict ? prev + 1 : Number.NaN;
      if (out !== "") out += index === prev + 1 && separators.has(index) ? separators.get(index)! : "\n\n";
      out += block ? block.text : this.fresh(node);
      prev = index;
    }
    return out;
  }

  private save(edited: JSONContent, registry: Map<string, Block[]>, separators: Map<number, string>): SaveResult {
    let doc: JSONContent;
    try {
      const canonical = (d: JSONContent) => this.schema.nodeFromJSON(d).toJSON() as JSONContent;
      doc = canonical(normalizeDoc(canonical(edited)));
    } catch {
      return { error: CANNOT_SAVE };
    }
    const nodes = doc.content ?? [];
    if (nodes.length === 0) return { text: "" };
    const target = JSON.stringify(comparisonForm(doc));
    const accepts = (candidate: string) => {
      try {
        return JSON.stringify(comparisonForm(this.parse(candidate))) === target;
      } catch {
        return false;
      }
    };
    const candidates = [
      () => this.assemble(nodes, registry, separators, true),
      () => this.assemble(nodes, registry, separators, false),
      () => this.reader.serialize(this.nodesToLinked(doc)),
    ];
    for (const make of candidates) {
      let text: string;
      try {
        text = make();
      } catch {
        continue;
      }
      if (accepts(text)) return { text };
    }
    return { error: CANNOT_SAVE };
  }
}

// Text that the parser links by itself compares equal to the same text without the link. The
// parser keeps character references in such a link's target while the text reads them, so
// they are compared read.
export function comparisonForm(node: JSONContent): JSONContent {
  if (node.type === "text" && node.marks) {
    const text = node.text ?? "";
    const marks = node.marks.filter((m) => {
      if (m.type !== "link") return true;
      const href = decodeEntities(String(m.attrs?.href ?? ""));
      return !(href === text || href === `http://${text}` || href === `mailto:${text}`);
    });
    const { marks: _drop, ...rest } = node;
    return marks.length ? { ...rest, marks } : rest;
  }
  if (!node.content) return node;
  const content: JSONContent[] = [];
  for (const child of node.content.map(comparisonForm)) {
    const last = content.at(-1);
    if (last?.type === "text" && child.type === "text" && sameMarks(last.marks, child.marks)) content[content.length - 1] = { ...last, text: (last.text ?? "") + (child.text ?? "") };
    else content.push(child);
  }
  return { ...node, content };
}

type Mark = NonNullable<JSONContent["marks"]>[number];

function sameMarks(a: readonly Mark[] | undefined, b: readonly Mark[] | undefined): boolean {
  return JSON.stringify(a ?? []) === JSON.stringify(b ?? []);
}

function hasMark(list: readonly Mark[] | undefined, m: Mark): boolean {
  return (list ?? []).some((x) => JSON.stringify(x) === JSON.stringify(m));
}

function withMarks(text: string, marks: readonly Mark[] | undefined): JSONContent {
  return marks && marks.length ? { type: "text", text, marks: [...marks] } : { type: "text", text };
}

const WS_ONLY = /^\s+$/;

function normalizeInline(content: JSONContent[]): JSONContent[] {
  // Marks never begin or end with white space.
  let parts: JSONContent[] = [];
  for (const n of content) {
    if (n.type !== "text" || !n.marks?.length) {
      parts.push(n);
      continue;
    }
    const text = n.text ?? "";
    const lead = /^\s*/.exec(text)![0];
    const trail = text.length > lead.length ? /\s*$/.exec(text)![0] : "";
    const core = text.slice(lead.length, text.length - trail.length);
    for (const piece of [lead, core, trail]) if (piece) parts.push(withMarks(piece, n.marks));
  }
  parts = parts.map((n, i) => {
    if (n.type !== "text" || !WS_ONLY.test(n.text ?? "") || !n.marks?.length) return n;
    const before = parts[i - 1];
    const after = parts[i + 1];
    const keep = before && after ? n.marks.filter((m) => hasMark(before.marks, m) && hasMark(after.marks, m)) : [];
    return withMarks(n.text ?? "", keep);
  });
  const merged: JSONContent[] = [];
  for (const n of parts) {
    const last = merged.at(-1);
    if (last && last.type === "text" && n.type === "text" && sameMarks(last.marks, n.marks)) merged[merged.length - 1] = withMarks((last.text ?? "") + (n.text ?? ""), last.marks);
    else merged.push(n);
  }
  for (let i = 0; i < merged.length; i++) {
    const n = merged[i]!;
    if (n.type !== "text") continue;
    let text = n.text ?? "";
    if (merged[i + 1]?.type === "hardBreak") text = text.replace(/\s+$/, "");
    if (merged[i - 1]?.type === "hardBreak") text = text.replace(/^\s+/, "");
    merged[i] = { ...n, text };
  }
  let out = merged.filter((n) => n.type !== "text" || (n.text ?? "") !== "");
  const edge = (n: JSONContent | undefined) => !!n && (n.type === "hardBreak" || (n.type === "text" && WS_ONLY.test(n.text ?? "")));
  while (edge(out[0])) out = out.slice(1);
  while (edge(out.at(-1))) out = out.slice(0, -1);
  const first = out[0];
  if (first?.type === "text") out[0] = { ...first, text: (first.text ?? "").replace(/^\s+/, "") };
  const last = out.at(-1);
  if (last?.type === "text") out[out.length - 1] = { ...last, text: (last.text ?? "").replace(/\s+$/, "") };
  return out.filter((n) => n.type !== "text" || (n.text ?? "") !== "");
}

const TEXT_BLOCKS = new Set(["paragraph", "heading"]);

function normalizeNode(node: JSONContent): JSONContent {
  if (!node.content) return node;
  let content = node.content.map(normalizeNode);
  if (TEXT_BLOCKS.has(node.type ?? "")) content = normalizeInline(content);
  if (node.type === "heading" && content.length === 0) return { type: "paragraph" };
  const { content: _c, ...rest } = node;
  return content.length ? { ...rest, content } : rest;
}

// Empty paragraphs have no markdown form, wherever they stand, so they are left out.
export function normalizeDoc(doc: JSONContent): JSONContent {
  const n = normalizeNode(doc);
  const content = (n.content ?? []).filter((c) => !isEmptyParagraph(c));
  return { ...n, content };
}

let noteCodec: MarkdownRoundTrip | null = null;
let documentCodec: MarkdownRoundTrip | null = null;

export function noteRoundTrip(): MarkdownRoundTrip {
  noteCodec ??= new MarkdownRoundTrip(noteSet());
  return noteCodec;
}

export function documentRoundTrip(): MarkdownRoundTrip {
  documentCodec ??= new MarkdownRoundTrip(documentSet());
  return documentCodec;
}
