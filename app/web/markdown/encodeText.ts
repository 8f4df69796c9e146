// Plain text written into markdown so that it reads back as the same text: characters that
// would start formatting, an entity or a block are escaped, and nothing else is.

const ENTITY = /^&(?:[A-Za-z][A-Za-z0-9]*|#\d+|#[xX][0-9a-fA-F]+);/;
const ASCII_PUNCT = /[!-/:-@[-`{-~]/;
const WORDISH = /[\p{L}\p{N}]/u;
const BLANK = /\s/;

function escapeInline(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    const prev = i > 0 ? text[i - 1]! : " ";
    const next = i + 1 < text.length ? text[i + 1]! : " ";
    if (c === "&" && ENTITY.test(text.slice(i))) out += "&amp;";
    else if (c === "<" && /[A-Za-z/!?]/.test(next)) out += "&lt;";
    else if (c === "\\" && ASCII_PUNCT.test(next)) out += "\\\\";
    else if (c === "`" || c === "[" || c === "]") out += `\\${c}`;
    else if ((c === "*" || c === "~") && !(BLANK.test(prev) && BLANK.test(next))) out += `\\${c}`;
    else if (c === "_" && !((WORDISH.test(prev) && WORDISH.test(next)) || (BLANK.test(prev) && BLANK.test(next)))) out += "\\_";
    else out += c;
  }
  return out;
}

function escapeLineStart(line: string): string {
  let m = /^(\s*)(#{1,6})(?=\s|$)/.exec(line);
  if (m) return `${m[1]}\\${line.slice(m[1]!.length)}`;
  m = /^(\s*)(>|[-+*](?=\s|$))/.exec(line);
  if (m) return `${m[1]}\\${line.slice(m[1]!.length)}`;
  m = /^(\s*)(?=[-=][-=\s]*$)/.exec(line);
  if (m && line.trim()) return `${m[1]}\\${line.slice(m[1]!.length)}`;
  m = /^(\s*\d+)([.)])(?=\s|$)/.exec(line);
  if (m) return `${m[1]}\\${line.slice(m[1]!.length)}`;
  return line;
}

export function encodeMarkdownText(text: string, startOfBlock: boolean): string {
  const lines = escapeInline(text).split("\n");
  return lines.map((line, i) => (i > 0 || startOfBlock ? escapeLineStart(line) : line)).join("\n");
}

const COMMENT = /^\s*<!--[\s\S]*-->\s*$/;

interface JsonNode {
  type?: string;
  text?: string;
  marks?: (string | { type: string })[];
  content?: JsonNode[];
}

interface Manager {
  codeTypes: Set<string>;
  encodeTextForMarkdown(text: string, node: JsonNode, parent?: JsonNode): string;
}

// Replaces the markdown writer's text encoding by the one above. A text node whose place in
// its block is unknown is treated as a block's start: an escape too many still reads back.
export function applyContextEncoding(manager: unknown): void {
  const m = manager as Manager;
  m.encodeTextForMarkdown = (text, node, parent) => {
    const code =
      (parent?.type && m.codeTypes.has(parent.type)) ||
      (node.marks ?? []).some((mark) => m.codeTypes.has(typeof mark === "string" ? mark : mark.type));
    const siblings = parent?.content ?? [];
    if (code || (parent?.type === "paragraph" && siblings.length === 1 && COMMENT.test(text))) return text;
    const index = siblings.indexOf(node);
    const start = index <= 0 || siblings[index - 1]?.type === "hardBreak";
    return encodeMarkdownText(text, start);
  };
}
