// Files pasted into or dropped onto an editor are stored and linked where they land; while
// files are dragged over it the editor shows where they would go.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import type { Editor } from "@tiptap/react";
import { insertFiles, type UploadOptions } from "./uploads";

function filesOf(data: DataTransfer | null): File[] {
  return data ? [...data.files] : [];
}

export function attachmentsExtension(options: UploadOptions, editorOf: () => Editor | null) {
  return Extension.create({
    name: "attachments",
    addProseMirrorPlugins() {
      let depth = 0;
      const setDropping = (el: HTMLElement, on: boolean) => {
        if (on) el.setAttribute("data-dropping", "");
        else el.removeAttribute("data-dropping");
      };
      return [
        new Plugin({
          key: new PluginKey("attachments"),
          props: {
            handlePaste: (_view, event) => {
              const files = filesOf(event.clipboardData);
              const editor = editorOf();
              if (!files.length || !editor) return false;
              void insertFiles(editor, files, options);
              return true;
            },
            handleDrop: (view, event, _slice, moved) => {
              depth = 0;
              setDropping(view.dom, false);
              const files = filesOf(event.dataTransfer);
              const editor = editorOf();
              if (moved || !files.length || !editor) return false;
              const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos;
              void insertFiles(editor, files, options, at);
              return true;
            },
            handleDOMEvents: {
              dragenter: (view, event) => {
                if (!event.dataTransfer?.types.includes("Files")) return false;
                depth += 1;
                setDropping(view.dom, true);
                return false;
              },
              dragleave: (view) => {
                depth = Math.max(0, depth - 1);
                if (depth === 0) setDropping(view.dom, false);
                return false;
              },
            },
          },
        }),
      ];
    },
  });
}
