// The `attachment` node shared by the composer and the rich editor: a file link shown as
// one inline, atomic unit. In HTML it is `<span data-file="…" title="…">text</span>`.
import { mergeAttributes, Node } from "@tiptap/react";

export const AttachmentNode = Node.create({
  name: "attachment",
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,

  addAttributes() {
    return {
      href: {
        default: "",
        parseHTML: (el: HTMLElement) => el.getAttribute("data-file") ?? "",
        renderHTML: (attrs: { href?: string }) => ({ "data-file": attrs.href ?? "" }),
      },
      title: {
        default: "",
        parseHTML: (el: HTMLElement) => el.getAttribute("title") ?? "",
        renderHTML: (attrs: { title?: string }) => (attrs.title ? { title: attrs.title } : {}),
      },
      text: {
        default: "",
        parseHTML: (el: HTMLElement) => el.textContent ?? "",
        rendered: false,
      },
    };
  },

  parseHTML() {
    return [{ tag: "span[data-file]" }];
  },

  renderHTML({ node, HTMLAttributes }) {
    return ["span", mergeAttributes(HTMLAttributes), String(node.attrs.text ?? "")];
  },

  renderText({ node }) {
    return String(node.attrs.text ?? "");
  },
});
