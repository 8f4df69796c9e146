// The editing menus shared by the rich editors: formatting and table toolbars, the image
// description field and the insert menu.
import { Menu } from "@base-ui/react/menu";
import { NodeSelection } from "@tiptap/pm/state";
import type { Editor } from "@tiptap/react";
import {
  Bold,
  Code,
  Columns3,
  FileUp,
  Heading1,
  Heading2,
  Heading3,
  Heading,
  ImageUp,
  Italic,
  List,
  ListChecks,
  ListOrdered,
  Plus,
  Rows3,
  Table as TableIcon,
  Trash2,
} from "lucide-react";
import { type KeyboardEvent, useEffect, useRef, useState } from "react";
import { linkText } from "../client/attachments";
import { buttonClass } from "../ui/Button";
import { cn } from "../ui/cn";
import { insertFiles, type UploadOptions } from "./uploads";

export const MENU_LOOK = "rounded-[calc(var(--radius-md)+3px)] bg-popover text-popover-foreground shadow-md ring-1 ring-foreground/10";

// Redraws on every editor transaction, so pressed states follow the selection.
export function useEditorTick(editor: Editor | null): void {
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!editor) return;
    const update = () => redraw((n) => n + 1);
    editor.on("transaction", update);
    return () => {
      editor.off("transaction", update);
    };
  }, [editor]);
}

function ToolButton({ name, active, disabled, destructive, onRun, children, description }: { name: string; active?: boolean; disabled?: boolean; destructive?: boolean; onRun: () => void; children: React.ReactNode; description?: string }) {
  return (
    <button
      type="button"
      aria-label={name}
      title={description ?? name}
      aria-pressed={active}
      aria-disabled={disabled || undefined}
      aria-description={description}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => {
        if (!disabled) onRun();
      }}
      className={buttonClass("ghost", "icon-xs", cn("aria-pressed:bg-muted aria-disabled:opacity-50", destructive && "hover:text-destructive"))}
    >
      {children}
    </button>
  );
}

const HEADING_ICONS: Record<number, typeof Heading1> = { 1: Heading1, 2: Heading2, 3: Heading3 };

type Level = 1 | 2 | 3 | 4 | 5 | 6;

export function FormattingToolbar({ editor, headings }: { editor: Editor; headings: readonly number[] }) {
  useEditorTick(editor);
  const run = (f: (c: ReturnType<Editor["chain"]>) => ReturnType<Editor["chain"]>) => f(editor.chain().focus()).run();
  const items = [
    ...headings.map((level) => ({
      name: `Heading ${level}`,
      Icon: HEADING_ICONS[level] ?? Heading,
      active: editor.isActive("heading", { level }),
      run: () => run((c) => c.toggleHeading({ level: level as Level })),
    })),
    { name: "Bold", Icon: Bold, active: editor.isActive("bold"), run: () => run((c) => c.toggleBold()) },
    { name: "Italic", Icon: Italic, active: editor.isActive("italic"), run: () => run((c) => c.toggleItalic()) },
    { name: "Code", Icon: Code, active: editor.isActive("code"), run: () => run((c) => c.toggleCode()) },
    { name: "Bullet list", Icon: List, active: editor.isActive("bulletList"), run: () => run((c) => c.toggleBulletList()) },
    { name: "Numbered list", Icon: ListOrdered, active: editor.isActive("orderedList"), run: () => run((c) => c.toggleOrderedList()) },
    { name: "Checklist", Icon: ListChecks, active: editor.isActive("taskList"), run: () => run((c) => c.toggleTaskList()) },
  ];
  return (
    <div role="toolbar" aria-label="Formatting" className="flex items-center gap-0.5 p-1" onKeyDown={escapeToText(editor)}>
      {items.map(({ name, Icon, active, run: act }) => (
        <ToolButton key={name} name={name} active={active} onRun={act}>
          <Icon />
        </ToolButton>
      ))}
    </div>
  );
}

function escapeToText(editor: Editor) {
  return (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    editor.commands.focus();
  };
}

export function TableToolbar({ editor }: { editor: Editor }) {
  useEditorTick(editor);
  const inHeader = editor.isActive("tableHeader");
  const act = (f: (c: ReturnType<Editor["chain"]>) => ReturnType<Editor["chain"]>) => () => f(editor.chain().focus()).run();
  return (
    <div role="toolbar" aria-label="Table" aria-orientation="vertical" className="flex flex-col gap-0.5 p-1" onKeyDown={escapeToText(editor)}>
      <ToolButton name="Add row below" onRun={act((c) => c.addRowAfter())}>
        <Rows3 />
      </ToolButton>
      <ToolButton name="Add column right" onRun={act((c) => c.addColumnAfter())}>
        <Columns3 />
      </ToolButton>
      <div role="separator" className="my-0.5 h-px bg-border" />
      <ToolButton
        name="Delete row"
        destructive
        disabled={inHeader}
        description={inHeader ? "The header row can’t be deleted" : undefined}
        onRun={act((c) => c.deleteRow())}
      >
        <Rows3 className="opacity-70" />
      </ToolButton>
      <ToolButton name="Delete column" destructive onRun={act((c) => c.deleteColumn())}>
        <Columns3 className="opacity-70" />
      </ToolButton>
      <ToolButton name="Delete table" destructive onRun={act((c) => c.deleteTable())}>
        <Trash2 />
      </ToolButton>
    </div>
  );
}

export function selectedImage(editor: Editor): { pos: number; alt: string } | null {
  const sel = editor.state.selection;
  if (sel instanceof NodeSelection && sel.node.type.name === "image") return { pos: sel.from, alt: String(sel.node.attrs.alt ?? "") };
  return null;
}

export function ImageDescription({ editor }: { editor: Editor }) {
  useEditorTick(editor);
  const image = selectedImage(editor);
  const stored = image?.alt ?? "";
  const [text, setText] = useState(stored);
  // Enter and Escape have already decided; the blur that follows their return to the text
  // must not store the field's content again.
  const decided = useRef(false);
  useEffect(() => setText(stored), [stored, image?.pos]);
  if (!image) return null;
  const commit = () => {
    if (decided.current) {
      decided.current = false;
      return;
    }
    const clean = linkText(text);
    if (clean !== stored) {
      editor
        .chain()
        .command(({ tr }) => {
          tr.setNodeAttribute(image.pos, "alt", clean);
          return true;
        })
        .setNodeSelection(image.pos)
        .run();
    }
  };
  return (
    <label className="flex items-center gap-2 p-1.5 text-xs">
      <span className="text-muted-foreground">Description</span>
      <input
        value={text}
        onChange={(e) => setText(e.target.value)}
        onFocus={(e) => {
          decided.current = false;
          e.target.select();
        }}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            commit();
            decided.current = true;
            editor.commands.focus();
          } else if (e.key === "Escape") {
            e.preventDefault();
            setText(stored);
            decided.current = true;
            editor.commands.focus();
          }
        }}
        className="h-6 w-48 rounded-md border border-input bg-input/30 px-2 outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
      />
    </label>
  );
}

export function InsertMenu({ editor, upload }: { editor: Editor; upload: UploadOptions }) {
  const at = useRef<number | null>(null);
  const imageInput = useRef<HTMLInputElement | null>(null);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const chosen = (files: FileList | null, input: HTMLInputElement) => {
    const list = [...(files ?? [])];
    input.value = "";
    if (list.length) void insertFiles(editor, list, upload, at.current ?? undefined);
  };
  return (
    <>
      <Menu.Root
        onOpenChange={(open) => {
          if (open) at.current = editor.state.selection.from;
        }}
      >
        <Menu.Trigger aria-label="Insert" title="Insert" className={buttonClass("ghost", "icon-xs")}>
          <Plus />
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Positioner side="bottom" align="start" sideOffset={4} className="z-50">
            <Menu.Popup finalFocus={() => { editor.commands.focus(); return false; }} className={cn(MENU_LOOK, "min-w-36 p-1 text-sm outline-none")}>
              <Menu.Item className="flex cursor-default items-center gap-2 rounded px-2 py-1 data-highlighted:bg-accent" onClick={() => imageInput.current?.click()}>
                <ImageUp className="size-4" /> Image
              </Menu.Item>
              <Menu.Item className="flex cursor-default items-center gap-2 rounded px-2 py-1 data-highlighted:bg-accent" onClick={() => fileInput.current?.click()}>
                <FileUp className="size-4" /> File
              </Menu.Item>
              <Menu.Item
                className="flex cursor-default items-center gap-2 rounded px-2 py-1 data-highlighted:bg-accent"
                onClick={() => {
                  const chain = editor.chain().focus();
                  if (at.current !== null) chain.setTextSelection(at.current);
                  chain.insertTable({ rows: 3, cols: 2, withHeaderRow: true }).run();
                }}
              >
                <TableIcon className="size-4" /> Table
              </Menu.Item>
            </Menu.Popup>
          </Menu.Positioner>
        </Menu.Portal>
      </Menu.Root>
      <input ref={imageInput} type="file" accept="image/*" multiple hidden onChange={(e) => chosen(e.target.files, e.target)} />
      <input ref={fileInput} type="file" multiple hidden onChange={(e) => chosen(e.target.files, e.target)} />
    </>
  );
}
