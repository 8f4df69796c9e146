// Citations of logged query cells, and the app's own fenced blocks.
import type { Token, Tokens } from "marked";
import { markdownTokens } from "./boundedLexer";
import { decodeEntities } from "./entities";

export interface Cite {
  id: string;
  row: number;
  col: number;
  label: string;
  value: string;
}

const TARGET = /^q:(Q\d+)#r(\d+)c(\d+)$/;

export function parseCiteTarget(href: string): { id: string; row: number; col: number } | null {
  const m = TARGET.exec(href);
  return m ? { id: m[1]!, row: Number(m[2]), col: Number(m[3]) } : null;
}

export function citeOf(href: string, text: string, title: string | null | undefined): Cite | null {
  const t = parseCiteTarget(href);
  return t ? { ...t, label: title ?? "", value: text } : null;
}

// Citation links written inside the app's own blocks, found by pattern.
const LINK = /\[([^\]]*)\]\((q:Q\d+#r\d+c\d+)(?:\s+"([^"]*)")?\)/g;

export function citesInRaw(raw: string): Cite[] {
  const out: Cite[] = [];
  for (const m of raw.matchAll(LINK)) {
    const c = citeOf(m[2]!, m[1]!, m[3]);
    if (c) out.push(c);
  }
  return out;
}

function isCustomBlock(t: Token): t is Tokens.Code {
  if (t.type !== "code") return false;
  const word = ((t as Tokens.Code).lang ?? "").trim().split(/\s+/)[0];
  return word === "kpi" || word === "callout";
}

export function citeRecords(text: string): { count: number; cites: Cite[] } {
  const cites: Cite[] = [];
  const walk = (tokens: readonly Token[]) => {
    for (const t of tokens) {
      if (t.type === "link") {
        const link = t as Tokens.Link;
        const c = citeOf(link.href, link.text, link.title);
        if (c) cites.push(c);
        continue;
      }
      if (isCustomBlock(t)) {
        cites.push(...citesInRaw(t.text));
        continue;
      }
      if (t.type === "table") {
        for (const row of (t as Tokens.Table).rows) for (const cell of row) walk(cell.tokens);
        continue;
      }
      if (t.type === "list") {
        for (const item of (t as Tokens.List).items) walk(item.tokens);
        continue;
      }
      const nested = (t as { tokens?: Token[] }).tokens;
      if (nested) walk(nested);
    }
  };
  // Text the parser cannot take cites nothing it can show.
  const tokens = markdownTokens(text);
  if (!tokens) return { count: 0, cites: [] };
  walk(tokens);
  return { count: cites.length, cites };
}

export interface KpiFigure {
  label: string;
  value: string;
  change: string;
}

export function kpiFigures(text: string): KpiFigure[] {
  const out: KpiFigure[] = [];
  for (const line of text.split("\n")) {
    const trimmed = line.trim();
    if (!trimmed) continue;
    const parts = trimmed.split("|").map((p) => p.trim());
    if (parts.length < 2 || !parts[0]) continue;
    out.push({ label: parts[0], value: parts[1]!, change: parts.slice(2).join(" | ") });
  }
  return out;
}

export function blockKind(lang: string | undefined): { kind: "kpi" } | { kind: "callout"; level: "warn" | "info" } | null {
  const words = (lang ?? "").trim().split(/\s+/);
  if (words[0] === "kpi") return { kind: "kpi" };
  if (words[0] === "callout") return { kind: "callout", level: words[1] === "warn" ? "warn" : "info" };
  return null;
}

// A tag's attributes as HTML writes them: double-quoted, single-quoted or bare values, names in
// any case, the first of a repeated name counting, character references read.
const ATTRIBUTES = String.raw`((?:\s+[^\s"'<>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>\x60]+))?)*)`;
const ATTRIBUTE = /([^\s"'<>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
const HTML_CITE = new RegExp(String.raw`<span\b${ATTRIBUTES}\s*>([^<]*)</span\s*>`, "gi");
const ANY_TAG = new RegExp(String.raw`<[A-Za-z][^\s"'<>/=]*${ATTRIBUTES}\s*/?>`, "g");

function attributes(text: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const m of text.matchAll(ATTRIBUTE)) {
    const name = m[1]!.toLowerCase();
    if (!out.has(name)) out.set(name, decodeEntities(m[2] ?? m[3] ?? m[4] ?? ""));
  }
  return out;
}

export function htmlCitations(html: string): Cite[] {
  const out: Cite[] = [];
  for (const m of html.matchAll(HTML_CITE)) {
    const attrs = attributes(m[1]!);
    const c = citeOf(attrs.get("data-cite") ?? "", decodeEntities(m[2]!), attrs.get("data-label") ?? "");
    if (c) out.push(c);
  }
  return out;
}

export function htmlQueryIds(html: string): string[] {
  const out: string[] = [];
  for (const m of html.matchAll(ANY_TAG)) {
    const id = attributes(m[1]!).get("data-query");
    if (id && /^Q\d+$/.test(id) && !out.includes(id)) out.push(id);
  }
  return out;
}
