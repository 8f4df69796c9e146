// How plain text is written into markdown so that it reads back as the same text, with as
// few backslashes as the parser allows.
import type { JSONContent } from "@tiptap/core";

const COMMENT = /^<!--[\s\S]*?-->$/;
const ENTITY = /^&(?:[A-Za-z][A-Za-z0-9]*|#\d+|#[xX][0-9A-Fa-f]+);/;
const ASCII_PUNCT = /[!-/:-@[-`{-~]/;
const WORD = /[\p{L}\p{N}]/u;

function isSpace(c: string): boolean {
  return c === "" || /\s/.test(c);
}

function escapeInline(text: string): string {
  const chars = Array.from(text);
  let out = "";
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i]!;
    const before = chars[i - 1] ?? "";
    const after = chars[i + 1] ?? "";
    if (c === "&" && ENTITY.test(chars.slice(i).join(""))) out += "&amp;";
    else if (c === "<" && /[A-Za-z/!?]/.test(after)) out += "&lt;";
    else if (c === "\\" && ASCII_PUNCT.test(after)) out += "\\\\";
    else if (c === "`" || c === "[" || c === "]") out += `\\${c}`;
    else if (c === "*" || c === "~") out += isSpace(before) && isSpace(after) ? c : `\\${c}`;
    else if (c === "_") out += (WORD.test(before) && WORD.test(after)) || (isSpace(before) && isSpace(after)) ? c : "\\_";
    else out += c;
  }
  return out;
}

// What would begin a block at the start of a line gets a backslash.
function escapeLineStart(line: string): string {
  let m = /^(#{1,6})(\s|$)/.exec(line);
  if (m) return `\\${line}`;
  if (line.startsWith(">")) return `\\${line}`;
  if (/^[-+*](\s|$)/.test(line)) return `\\${line}`;
  if (/^[-=]+\s*$/.test(line) || /^[-=][-=\s]*$/.test(line)) return `\\${line}`;
  m = /^(\d+)([.)])(\s|$)/.exec(line);
  if (m) return `${m[1]}\\${line.slice(m[1]!.length)}`;
  return line;
}

export function encodeMarkdownText(text: string, node: JSONContent, parent?: JSONContent): string {
  const siblings = parent?.content ?? [];
  if (parent?.type === "paragraph" && siblings.length === 1 && COMMENT.test(text)) return text;
  if (parent?.type === "codeBlock") return text;
  if ((node.marks ?? []).some((m) => m.type === "code")) return text;
  const index = siblings.indexOf(node);
  const atBlockStart = index === 0 || siblings[index - 1]?.type === "hardBreak";
  const lines = escapeInline(text).split("\n");
  return lines.map((line, i) => (i > 0 || atBlockStart ? escapeLineStart(line) : line)).join("\n");
}
