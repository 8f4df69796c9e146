// Turns the composer's document into markdown with the same lossless codec as every rich
// editor, starting from the empty text, so a document whose markdown would read back as a
// different text is refused.
import type { JSONContent } from "@tiptap/core";
import { CANNOT_SAVE, noteRoundTrip } from "./MarkdownRoundTrip";

export { CANNOT_SAVE };

export type MarkdownState = { text: string } | { error: string };

export function saveMarkdown(doc: JSONContent): MarkdownState {
  return noteRoundTrip().load("").save(doc);
}
