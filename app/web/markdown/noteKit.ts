// The editor extensions of notes and the composer, and the pieces drawn inside them.
import type { Extensions } from "@tiptap/core";
import Image from "@tiptap/extension-image";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import { Table, TableCell, TableHeader, TableRow } from "@tiptap/extension-table";
import { Placeholder } from "@tiptap/extensions";
import { Markdown } from "@tiptap/markdown";
import { ReactNodeViewRenderer } from "@tiptap/react";
import { Decoration } from "@tiptap/pm/view";
import StarterKit from "@tiptap/starter-kit";
import { AttachmentNode } from "../client/attachmentNode";
import { attachmentPathOf, pendingIdOf } from "../client/attachments";
import { HASHTAG } from "../client/topics";
import { vaultImageUrl } from "../client/vaultImage";
import { AttachmentView } from "./AttachmentView";
import { decorating } from "./decorating";
import { pendingUrl } from "./uploads";

// Cells hold exactly one paragraph, so every table has a markdown form.
export const OneParagraphCell = TableCell.extend({ content: "paragraph" });
export const OneParagraphHeader = TableHeader.extend({ content: "paragraph" });

// Images show pending files from memory, vault files through the vault scheme, and anything
// else as a muted placeholder.
export const NoteImage = Image.extend({
  addNodeView() {
    return ({ node }) => {
      const src = String(node.attrs.src ?? "");
      const alt = String(node.attrs.alt ?? "");
      const file = attachmentPathOf(src) ?? (/^(?:\.\.\/)*attachments\/~/.test(src) ? src.replace(/^(?:\.\.\/)*/, "") : null);
      let url: string | null = null;
      if (file) {
        const id = pendingIdOf(file);
        url = id !== null ? pendingUrl(id) : vaultImageUrl(file);
      }
      if (url) {
        const img = document.createElement("img");
        img.src = url;
        img.alt = alt;
        img.className = "inline max-w-full rounded-md outline outline-1 -outline-offset-1 outline-foreground/10";
        return { dom: img };
      }
      const span = document.createElement("span");
      span.className = "text-muted-foreground";
      span.textContent = file ? "" : `[image: ${alt}]`;
      return { dom: span };
    };
  },
}).configure({ inline: true });

// Task items whose checkbox is named for its state and is disabled while the editor is
// read-only.
export const NoteTaskItem = TaskItem.extend({
  addNodeView() {
    const make = this.parent?.();
    const editor = this.editor;
    if (!make) return null;
    return (props) => {
      const view = make(props);
      const box = view.dom instanceof HTMLElement ? view.dom.querySelector<HTMLInputElement>("input[type=checkbox]") : null;
      // The editor reports a change of its editable state as an update.
      const sync = () => {
        if (box) box.disabled = !editor.isEditable;
      };
      sync();
      editor.on("update", sync);
      return {
        ...view,
        destroy: () => {
          editor.off("update", sync);
          view.destroy?.();
        },
      };
    };
  },
}).configure({ nested: true, a11y: { checkboxLabel: (_node, checked) => (checked ? "Done" : "To do") } });

// Attachments are written as links; a pending one keeps its pending path until sending.
export const MarkdownAttachment = AttachmentNode.extend({
  renderMarkdown: (node: { attrs?: Record<string, unknown> }) => {
    const text = String(node.attrs?.text ?? "").replace(/[[\]\\]/g, "");
    const href = String(node.attrs?.href ?? "");
    const title = String(node.attrs?.title ?? "");
    return title ? `[${text}](${href} "${title}")` : `[${text}](${href})`;
  },
  addNodeView() {
    return ReactNodeViewRenderer(AttachmentView, { as: "span" });
  },
});

// Hashtags in a text block read as small marks; embedded objects count as one character.
const Mentions = decorating("mentions", (node, pos, decos) => {
  if (!node.isTextblock || node.type.name === "codeBlock") return true;
  const text = node.textBetween(0, node.content.size, undefined, "\ufffc");
  for (const m of text.matchAll(new RegExp(HASHTAG.source, HASHTAG.flags))) {
    const from = pos + 1 + m.index!;
    decos.push(
      Decoration.inline(from, from + 1 + m[1]!.length, {
        class: "rounded-sm bg-brand-muted px-0.5 text-brand-muted-foreground",
        "data-mention": m[1]!.toLowerCase(),
      }),
    );
  }
  return false;
});

export function noteExtensions(placeholder: () => string): Extensions {
  return [
    StarterKit.configure({ heading: { levels: [1, 2, 3, 4] }, link: { openOnClick: false } }),
    TaskList,
    NoteTaskItem,
    NoteImage,
    MarkdownAttachment,
    Table,
    TableRow,
    OneParagraphHeader,
    OneParagraphCell,
    Placeholder.configure({ placeholder }),
    Mentions,
    Markdown,
  ];
}

