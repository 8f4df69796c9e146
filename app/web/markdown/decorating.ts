// An editor extension that only adds decorations: `visit` sees each node as the document is
// walked, pushes what it marks, and says whether to go on into the node's children.
import { Extension } from "@tiptap/core";
import type { Node as DocNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

export function decorating(name: string, visit: (node: DocNode, pos: number, decos: Decoration[]) => boolean) {
  return Extension.create({
    name,
    addProseMirrorPlugins() {
      return [
        new Plugin({
          key: new PluginKey(name),
          props: {
            decorations(state) {
              const decos: Decoration[] = [];
              state.doc.descendants((node, pos) => visit(node, pos, decos));
              return DecorationSet.create(state.doc, decos);
            },
          },
        }),
      ];
    },
  });
}
