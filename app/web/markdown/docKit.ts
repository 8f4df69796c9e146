// The editor extensions of pages and deliverables: the note set's nodes with every heading
// level and the citation node, plus the decoration that shows HTML comments as notes.
import { type Extensions, mergeAttributes, Node } from "@tiptap/core";
import { TaskList } from "@tiptap/extension-list";
import { Table, TableRow } from "@tiptap/extension-table";
import { Decoration } from "@tiptap/pm/view";
import StarterKit from "@tiptap/starter-kit";
import { parseCiteTarget } from "./citations";
import { decorating } from "./decorating";
import { MarkdownAttachment, NoteImage, NoteTaskItem, OneParagraphCell, OneParagraphHeader } from "./noteKit";

// A cited number: one atomic inline unit that keeps the link it was written as.
export const CitationNode = Node.create({
  name: "citation",
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,

  addAttributes() {
    return {
      href: { default: "", parseHTML: (el: HTMLElement) => el.getAttribute("data-cite") ?? "", renderHTML: (a: { href?: string }) => ({ "data-cite": a.href ?? "" }) },
      title: { default: null, parseHTML: (el: HTMLElement) => el.getAttribute("title"), renderHTML: (a: { title?: string | null }) => (a.title ? { title: a.title } : {}) },
      text: { default: "", parseHTML: (el: HTMLElement) => el.textContent ?? "", rendered: false },
    };
  },

  parseHTML() {
    return [{ tag: "span[data-cite]" }];
  },

  renderHTML({ node, HTMLAttributes }) {
    return ["span", mergeAttributes(HTMLAttributes, { class: "citation-chip" }), String(node.attrs.text ?? "")];
  },

  renderText({ node }) {
    return String(node.attrs.text ?? "");
  },

  addNodeView() {
    return ({ node }) => {
      const dom = document.createElement("span");
      const cite = parseCiteTarget(String(node.attrs.href ?? ""));
      dom.setAttribute("data-slot", "citation");
      dom.className = "mx-px rounded-sm bg-brand-muted px-1 text-brand-muted-foreground tabular-nums";
      dom.title = cite ? `${cite.id}, row ${cite.row}, column ${cite.col}` : String(node.attrs.href ?? "");
      dom.textContent = String(node.attrs.text ?? "");
      return { dom };
    };
  },
});

export const HTML_COMMENT = /^<!--[\s\S]*?-->$/;

// Paragraphs that are one HTML comment read as notes to the writer, not as text.
export const CommentNotes = decorating("commentNotes", (node, pos, decos) => {
  if (node.type.name !== "paragraph") return true;
  const only = node.childCount === 1 ? node.firstChild : null;
  if (only?.isText && HTML_COMMENT.test(only.text ?? "")) decos.push(Decoration.node(pos, pos + node.nodeSize, { class: "helper" }));
  return false;
});

function baseSet(levels: (1 | 2 | 3 | 4 | 5 | 6)[]): Extensions {
  return [
    StarterKit.configure({ heading: { levels }, link: { openOnClick: false } }),
    TaskList,
    NoteTaskItem,
    NoteImage,
    MarkdownAttachment,
    Table,
    TableRow,
    OneParagraphHeader,
    OneParagraphCell,
  ];
}

// The schema-bearing sets the markdown codec is built on; editors add their own helpers.
export function noteSet(): Extensions {
  return baseSet([1, 2, 3, 4]);
}

export function documentSet(): Extensions {
  return [...baseSet([1, 2, 3, 4, 5, 6]), CitationNode];
}
