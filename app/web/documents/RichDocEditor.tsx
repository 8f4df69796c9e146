// The rich editor of a stored markdown text: saves as the user types (after a pause or on
// leaving the text), never writes text that would change what the user did not touch, and
// shows a change made elsewhere as a conflict instead of overwriting it.
import { Placeholder } from "@tiptap/extensions";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import { BubbleMenu, FloatingMenu } from "@tiptap/react/menus";
import { useEffect, useMemo, useRef, useState } from "react";
import { ErrorLine } from "../client/ErrorLine";
import { type ErrorNotice, toNotice } from "../client/errors";
import { attachmentsExtension } from "../markdown/attachmentsExtension";
import { CommentNotes } from "../markdown/docKit";
import { FormattingToolbar, ImageDescription, InsertMenu, MENU_LOOK, selectedImage, TableToolbar } from "../markdown/EditorMenus";
import type { Loaded, MarkdownRoundTrip } from "../markdown/MarkdownRoundTrip";
import type { UploadOptions } from "../markdown/uploads";
import { cn } from "../ui/cn";
import { DocSaver, type SaveState } from "./docSaver";
import "../markdown/editor.css";

export const AUTOSAVE_MS = 800;

export interface RichDocEditorProps {
  text: string;
  load: MarkdownRoundTrip;
  save: (text: string, base: string) => Promise<string>;
  label: string;
  path?: string;
  headings?: readonly number[];
  placeholder?: string;
  autofocus?: boolean;
  className?: string;
}

function isEmpty(editor: Editor): boolean {
  return editor.isEmpty;
}

export function RichDocEditor({ text, load, save, label, path = "topics/note.md", headings = [], placeholder, autofocus = false, className }: RichDocEditorProps) {
  const [state, setState] = useState<SaveState>({ kind: "idle" });
  const [adding, setAdding] = useState<string | null>(null);
  const [attachError, setAttachError] = useState<ErrorNotice | null>(null);
  const loaded = useRef<Loaded | null>(null);
  // Parsed once for the editor; later stored texts are loaded when they become the base.
  loaded.current ??= load.load(text);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const editorRef = useRef<Editor | null>(null);
  const saveRef = useRef(save);
  saveRef.current = save;
  const wrapper = useRef<HTMLDivElement | null>(null);
  const pathRef = useRef(path);
  pathRef.current = path;

  const saver = useMemo(
    () =>
      new DocSaver(text, {
        save: (t, b) => saveRef.current(t, b),
        onBase: (t) => {
          loaded.current = load.load(t);
        },
        onState: setState,
      }),
    // One saver per editor; newer stored texts arrive through `replaceBase`.
    [],
  );

  const upload: UploadOptions = useMemo(
    () => ({
      from: () => pathRef.current,
      onError: (failure: unknown) => setAttachError(toNotice("The file wasn’t added. Try another one.")(failure)),
      onAdding: setAdding,
    }),
    [],
  );

  const saveNow = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const editor = editorRef.current;
    if (!editor || editor.isDestroyed) return;
    if (isEmpty(editor)) {
      saver.request("");
      return;
    }
    const result = loaded.current!.save(editor.getJSON());
    if ("error" in result) saver.refuse(result.error);
    else saver.request(result.text);
  };
  const saveNowRef = useRef(saveNow);
  saveNowRef.current = saveNow;

  const editor = useEditor({
    extensions: [
      ...load.extensions,
      CommentNotes,
      attachmentsExtension(upload, () => editorRef.current),
      ...(placeholder ? [Placeholder.configure({ placeholder, showOnlyCurrent: false })] : []),
    ],
    content: loaded.current!.doc,
    editorProps: {
      attributes: {
        "aria-label": label,
        "aria-multiline": "true",
        role: "textbox",
        "aria-keyshortcuts": "Alt+F10",
        class: "rich-doc-editor composer-editor outline-none break-words",
      },
      handleKeyDown: (_view, event) => {
        if (event.key === "F10" && event.altKey) return focusFirstMenu(editorRef.current);
        return false;
      },
    },
    onUpdate: ({ transaction }) => {
      if (transaction.getMeta("fromStore") || !transaction.docChanged) return;
      setAttachError(null);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => saveNowRef.current(), AUTOSAVE_MS);
    },
    onBlur: ({ event }) => {
      const next = event.relatedTarget as Node | null;
      // Moving to the editor's own menus or status line (say, to take the current version)
      // is not leaving it.
      if (next && (menusContain(next) || wrapper.current?.contains(next))) return;
      saveNowRef.current();
    },
  });
  editorRef.current = editor;

  useEffect(() => {
    if (!editor || !autofocus) return;
    const frame = requestAnimationFrame(() => editor.commands.focus("end"));
    return () => cancelAnimationFrame(frame);
  }, [editor, autofocus]);

  // Save a pending edit when the editor goes away.
  useEffect(
    () => () => {
      if (timer.current) saveNowRef.current();
    },
    [],
  );

  const takeVersion = (stored: string) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    saver.replaceBase(stored);
    loaded.current = load.load(stored);
    if (editor && !editor.isDestroyed) {
      editor.chain().command(({ tr }) => {
        tr.setMeta("fromStore", true);
        return true;
      }).setContent(loaded.current!.doc, { emitUpdate: false }).run();
    }
  };

  // A newer stored text replaces the content only while the user is not in the editor and
  // nothing of theirs is pending.
  useEffect(() => {
    if (!editor || text === saver.base) return;
    if (editor.isFocused || saver.current.kind !== "idle" || timer.current) return;
    takeVersion(text);
  }, [text, editor]);

  return (
    <div ref={wrapper} data-slot="rich-doc-editor" className={cn("flex flex-col gap-2", className)}>
      {editor ? <EditorMenus editor={editor} headings={headings} upload={upload} /> : null}
      <EditorContent editor={editor} className="rich-doc-content [&_li]:max-w-[60em] [&_p]:max-w-[60em]" />
      {adding ? <p className="text-sm text-muted-foreground">Adding {adding}…</p> : null}
      <ErrorLine notice={attachError} />
      {state.kind === "conflict" ? (
        <p className="text-sm text-warn">
          This changed elsewhere, so your edit isn’t saved.{" "}
          <button type="button" className="text-brand underline-offset-4 hover:underline" onClick={() => takeVersion(text)}>
            Show the current version
          </button>
        </p>
      ) : null}
      {state.kind === "error" ? <ErrorLine notice={{ next: "Not saved. Your text is still here; edit it again to retry.", reason: state.message }} /> : null}
      <span role="status" className="sr-only">
        {state.kind === "saving" ? "Saving…" : adding ? `Adding ${adding}…` : ""}
      </span>
    </div>
  );
}

const MENU_ATTR = "data-editor-menu";

function menusContain(node: Node): boolean {
  return node instanceof Element && !!node.closest(`[${MENU_ATTR}]`);
}

// Alt+F10 moves to the first control of the first bubble menu on screen.
function focusFirstMenu(editor: Editor | null): boolean {
  if (!editor) return false;
  for (const kind of ["formatting", "table", "image"]) {
    const menu = document.querySelector<HTMLElement>(`[${MENU_ATTR}="${kind}"]`);
    if (!menu || !menu.isConnected || menu.style.visibility === "hidden" || menu.offsetParent === null) continue;
    const target = menu.querySelector<HTMLElement>("button, input");
    if (target) {
      target.focus();
      return true;
    }
  }
  return false;
}

function cellElement(editor: Editor): HTMLElement | null {
  const { from } = editor.state.selection;
  const dom = editor.view.domAtPos(from).node;
  const el = dom instanceof HTMLElement ? dom : dom.parentElement;
  return el?.closest("table") ?? null;
}

function EditorMenus({ editor, headings, upload }: { editor: Editor; headings: readonly number[]; upload: UploadOptions }) {
  const hasFocus = () => editor.isFocused || (document.activeElement ? menusContain(document.activeElement) : false);
  return (
    <>
      <BubbleMenu
        editor={editor}
        pluginKey="formatMenu"
        {...{ [MENU_ATTR]: "formatting" }}
        className={MENU_LOOK}
        options={{ placement: "bottom" }}
        shouldShow={({ state, from, to }) => hasFocus() && from !== to && state.doc.textBetween(from, to, " ").trim() !== "" && !selectedImage(editor)}
      >
        <FormattingToolbar editor={editor} headings={headings} />
      </BubbleMenu>
      <BubbleMenu
        editor={editor}
        pluginKey="tableMenu"
        {...{ [MENU_ATTR]: "table" }}
        className={MENU_LOOK}
        getReferencedVirtualElement={() => cellElement(editor)}
        options={{ placement: "left-start", offset: 6, flip: { padding: 4 } }}
        shouldShow={({ state }) => hasFocus() && state.selection.empty && editor.isActive("table")}
      >
        <TableToolbar editor={editor} />
      </BubbleMenu>
      <BubbleMenu
        editor={editor}
        pluginKey="imageMenu"
        {...{ [MENU_ATTR]: "image" }}
        className={MENU_LOOK}
        options={{ placement: "bottom-start", offset: 6 }}
        shouldShow={() => hasFocus() && !!selectedImage(editor)}
      >
        <ImageDescription editor={editor} />
      </BubbleMenu>
      <FloatingMenu
        editor={editor}
        {...{ [MENU_ATTR]: "insert" }}
        className={MENU_LOOK}
        options={{ placement: "left", offset: 6, flip: { padding: 4 } }}
        tabIndex={-1}
        onFocus={(e) => {
          if (e.target !== e.currentTarget) return;
          const from = e.relatedTarget as Node | null;
          if (from && e.currentTarget.contains(from)) editor.commands.focus();
          else e.currentTarget.querySelector<HTMLElement>("button")?.focus();
        }}
      >
        <InsertMenu editor={editor} upload={upload} />
      </FloatingMenu>
    </>
  );
}
