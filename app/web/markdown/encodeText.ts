// Plain text written into markdown so that it reads back as the same text: characters that
// would start formatting, an entity or a block are escaped, and nothing else is.

const ENTITY = /^&(?:[A-Za-z][A-Za-z0-9]*|#\d+|#[xX][0-9a-fA-F]+);/;
const ASCII_PUNCT = /^[!-/:-@[-`{-~]$/;
const WORDISH = /^[\p{L}\p{N}]$/u;
const COMMENT = /^<!--[\s\S]*?-->$/;

// Where there is no character, a blank counts.
const blank = (c: string | undefined) => c === undefined || /^\s$/u.test(c);

function escapeInline(text: string): string {
  // By code point, so a letter outside the basic plane counts as one letter.
  const chars = Array.from(text);
  let out = "";
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i]!;
    const prev = chars[i - 1];
    const next = chars[i + 1];
    if (c === "&" && ENTITY.test(chars.slice(i, i + 64).join(""))) out += "&amp;";
    else if (c === "<" && next !== undefined && /^[A-Za-z/!?]$/.test(next)) out += "&lt;";
    else if (c === "\\" && next !== undefined && ASCII_PUNCT.test(next)) out += "\\\\";
    else if (c === "`" || c === "[" || c === "]") out += `\\${c}`;
    else if ((c === "*" || c === "~") && !(blank(prev) && blank(next))) out += `\\${c}`;
    else if (c === "_" && !((WORDISH.test(prev ?? "") && WORDISH.test(next ?? "")) || (blank(prev) && blank(next)))) out += "\\_";
    else out += c;
  }
  return out;
}

// What would begin a block at the start of a line gets a backslash: before the mark, or for a
// numbered item between the digits and the "." or ")".
function escapeLineStart(line: string): string {
  let m = /^(\s*)(?:#{1,6}(?=\s|$)|>|[-+*](?=\s|$))/.exec(line);
  if (m) return `${m[1]}\\${line.slice(m[1]!.length)}`;
  m = /^(\s*)(?=[-=][-=\s]*$)/.exec(line);
  if (m) return `${m[1]}\\${line.slice(m[1]!.length)}`;
  m = /^(\s*\d+)(?=[.)](?:\s|$))/.exec(line);
  if (m) return `${m[1]}\\${line.slice(m[1]!.length)}`;
  return line;
}

export function encodeMarkdownText(text: string, startOfBlock: boolean): string {
  const lines = escapeInline(text).split("\n");
  return lines.map((line, i) => (i > 0 || startOfBlock ? escapeLineStart(line) : line)).join("\n");
}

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

// Replaces a markdown manager's text encoding by the one above. A text node whose place in
// its block is unknown is treated as a block's start: an escape too many still reads back.
export function applyContextEncoding(manager: unknown): void {
  const m = manager as Manager;
  m.encodeTextForMarkdown = (text, node, parent) => {
    const code =
      (parent?.type !== undefined && m.codeTypes.has(parent.type)) ||
      (node.marks ?? []).some((mark) => m.codeTypes.has(typeof mark === "string" ? mark : mark.type));
    const siblings = parent?.content ?? [];
    if (code || (parent?.type === "paragraph" && siblings.length === 1 && COMMENT.test(text))) return text;
    const index = siblings.indexOf(node);
    const start = index <= 0 || siblings[index - 1]?.type === "hardBreak";
    return encodeMarkdownText(text, start);
  };
}
