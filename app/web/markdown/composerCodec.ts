// Turns the composer's document into markdown, and refuses a document whose markdown would
// read back as a different text.
import type { JSONContent } from "@tiptap/core";

export const CANNOT_SAVE = "This text can’t be saved as markdown without changing it.";

export interface MarkdownCodec {
  serialize(doc: JSONContent): string;
  parse(text: string): JSONContent;
}

export type MarkdownState = { text: string } | { error: string };

// What must survive: the blocks, their nesting and their text. Attachments read back as
// links, so both compare as their text.
function shape(node: JSONContent): string {
  if (node.type === "text") return node.text ?? "";
  if (node.type === "attachment") return String(node.attrs?.text ?? "");
  if (node.type === "hardBreak") return "\n";
  if (node.type === "image") return `![${String(node.attrs?.alt ?? "")}](${String(node.attrs?.src ?? "")})`;
  const inner = (node.content ?? []).map(shape).join("");
  if (node.type === "paragraph" && inner.trim() === "") return "";
  const kind = node.type === "taskItem" ? `taskItem:${node.attrs?.checked ? 1 : 0}` : node.type;
  return `<${kind}>${inner.trim()}</>`;
}

function isEmpty(doc: JSONContent): boolean {
  return (doc.content ?? []).every((n) => n.type === "paragraph" && (n.content ?? []).length === 0);
}

export function saveMarkdown(codec: MarkdownCodec, doc: JSONContent): MarkdownState {
  if (isEmpty(doc)) return { text: "" };
  let text: string;
  try {
    text = codec.serialize(doc).trim();
    if (shape(codec.parse(text)) === shape(doc)) return { text };
  } catch {
    return { error: CANNOT_SAVE };
  }
  return { error: CANNOT_SAVE };
}
