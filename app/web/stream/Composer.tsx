// Where the user writes: an Ask tab for requests and up to four topic tabs for notes, each
// keeping its draft, with `#` suggestions, files and the model menu.
import type { JSONContent } from "@tiptap/core";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import { ArrowUp, Bold, Code, Hash, Italic, List, ListChecks, ListOrdered, Plus, Sparkles, Square, X } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { type ErrorNotice, toNotice } from "../client/errors";
import type { StreamDraft } from "../frame/streamDraft";
import { hashtags, topicOptions, type TopicOption } from "../client/topics";
import { type MarkdownState, saveMarkdown } from "../markdown/composerCodec";
import "../markdown/editor.css";
import { noteExtensions } from "../markdown/noteKit";
import { insertFiles, releasePending, storePending } from "../markdown/uploads";
import { buttonClass } from "../ui/Button";
import { cn } from "../ui/cn";
import { modifierSymbol } from "../ui/keys";
import { stepHighlight } from "../ui/listHighlight";
import { fillTabs, initialTabs, openTab, readTabs, writeTabs } from "./composerTabs";
import { ModelMenu, useModels } from "./ModelMenu";
import { TabPicker } from "./TabPicker";

export type ComposerMode = "ask" | "note";

export type { StreamDraft };

export interface ComposerProps {
  busy: boolean;
  canAsk: boolean;
  askHint: string | null;
  askHintWarn: boolean;
  allTopics: readonly { slug: string; name: string | null }[];
  onSubmit: (text: string, mode: ComposerMode, topic: string | null) => Promise<boolean>;
  onStop: () => void;
  onError: (notice: ErrorNotice) => void;
  draft: StreamDraft | null;
  defaultTopic: string | null;
}

type Tab = "ask" | `topic:${string}`;
const slugOf = (tab: Tab): string | null => (tab === "ask" ? null : tab.slice(6));
const topicTab = (slug: string): Tab => `topic:${slug}`;

interface Draft {
  doc: JSONContent;
  md: MarkdownState;
}

interface Suggest {
  from: number;
  to: number;
  query: string;
  left: number;
  bottom: number;
}

const BLOCKS_KEEPING_ENTER = new Set(["listItem", "taskItem", "codeBlock", "table"]);

function inEditingBlock(editor: Editor): boolean {
  const $from = editor.state.selection.$from;
  for (let d = $from.depth; d > 0; d--) if (BLOCKS_KEEPING_ENTER.has($from.node(d).type.name)) return true;
  return false;
}

export function Composer(props: ComposerProps) {
  const { busy, canAsk, askHint, askHintWarn, allTopics, onStop, onError, draft, defaultTopic } = props;
  const mod = modifierSymbol();
  const slugs = useMemo(() => allTopics.map((t) => t.slug), [allTopics]);

  const [start] = useState(() => {
    const stored = readTabs();
    return { stored, tabs: initialTabs(stored, defaultTopic, slugs), saving: stored !== null || slugs.length > 0 };
  });
  const [tabs, setTabs] = useState<string[]>(start.tabs);
  const [saving, setSaving] = useState(start.saving);
  const [chosen, setChosen] = useState<Tab>(defaultTopic ? topicTab(defaultTopic) : "ask");
  const [draftTabs, setDraftTabs] = useState<ReadonlySet<string>>(new Set());
  const [md, setMd] = useState<MarkdownState>({ text: "" });
  const [sending, setSending] = useState(false);
  const [adding, setAdding] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [suggest, setSuggest] = useState<Suggest | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [dragDepth, setDragDepth] = useState(0);
  const [models, setModels] = useModels();
  const [lastNoteTopic, setLastNoteTopic] = useState<string | null>(defaultTopic ?? start.tabs[0] ?? null);

  const active: Tab = busy ? "ask" : chosen;
  const mode: ComposerMode = active === "ask" ? "ask" : "note";
  const noteSlug = slugOf(active);
  const drafts = useRef(new Map<string, Draft>());
  const shown = useRef<Tab | null>(active);
  const focusNext = useRef<"end" | null>(null);
  const placeholder =
    mode === "note"
      ? `Jot a note for #${noteSlug}…`
      : defaultTopic
        ? `Ask the agent about #${defaultTopic}…`
        : "Ask the agent to summarise a #topic or draft something…";

  // The editor's callbacks read the latest values through this.
  const live = useRef({ props, mode, noteSlug, md, sending, suggest, highlight, placeholder });
  live.current = { props, mode, noteSlug, md, sending, suggest, highlight, placeholder };
  const options: TopicOption[] = suggest ? topicOptions(suggest.query, allTopics) : [];
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const docPath = () => (live.current.mode === "note" ? "topics/note.md" : "request");
  const uploadOptions = {
    from: docPath,
    defer: true,
    onAdding: setAdding,
    onError: (e: unknown) => live.current.props.onError(toNotice("The file wasn’t added. Try another one.")(e)),
  };

  const editor = useEditor({
    extensions: noteExtensions(() => live.current.placeholder),
    editorProps: {
      // The editable element itself carries the name, so assistive technology reads it there.
      attributes: () => ({
        class: "composer-editor outline-none",
        role: "textbox",
        "aria-multiline": "true",
        "aria-label": live.current.mode === "note" ? `Note for #${live.current.noteSlug}` : "Request",
      }),
      handleKeyDown: (_view, event) => handleKey(event),
      handlePaste: (_view, event) => {
        const files = [...(event.clipboardData?.files ?? [])];
        if (files.length === 0 || !editorRef.current) return false;
        void insertFiles(editorRef.current, files, uploadOptions);
        return true;
      },
      handleDrop: (view, event, _slice, moved) => {
        const files = [...((event as DragEvent).dataTransfer?.files ?? [])];
        if (moved || files.length === 0 || !editorRef.current) return false;
        const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos;
        setDragDepth(0);
        void insertFiles(editorRef.current, files, uploadOptions, at);
        return true;
      },
    },
    onUpdate: ({ editor: e }) => {
      setMd(saveMarkdown(e.getJSON()));
      updateSuggest(e);
    },
    onSelectionUpdate: ({ editor: e }) => updateSuggest(e),
  });
  const editorRef = useRef<Editor | null>(null);
  editorRef.current = editor;

  function updateSuggest(e: Editor): void {
    const sel = e.state.selection;
    if (!sel.empty) return setSuggest(null);
    const $from = sel.$from;
    const before = $from.parent.textBetween(0, $from.parentOffset, undefined, "\ufffc");
    const m = /(?:^|\s)#([^\s#]*)$/.exec(before);
    if (!m) return setSuggest(null);
    const from = sel.from - m[1]!.length - 1;
    const coords = e.view.coordsAtPos(from);
    const next = {
      from,
      to: sel.from,
      query: m[1]!,
      left: Math.min(coords.left, window.innerWidth - 248),
      bottom: window.innerHeight - coords.top + 6,
    };
    setSuggest((prev) => {
      if (prev?.query !== next.query) setHighlight(0);
      return next;
    });
  }

  function pickSuggestion(option: TopicOption): void {
    const s = live.current.suggest;
    if (!editor || !s) return;
    editor.chain().focus().insertContentAt({ from: s.from, to: s.to }, `#${option.value} `).run();
    setSuggest(null);
  }

  function handleKey(event: KeyboardEvent): boolean {
    const e = editorRef.current;
    if (!e) return false;
    const opts = optionsRef.current;
    if (live.current.suggest && opts.length > 0) {
      const n = opts.length;
      if (event.key === "ArrowDown") {
        setHighlight((h) => stepHighlight(h, 1, n));
        return true;
      }
      if (event.key === "ArrowUp") {
        setHighlight((h) => stepHighlight(h, -1, n));
        return true;
      }
      if ((event.key === "Enter" && !event.shiftKey) || event.key === "Tab") {
        pickSuggestion(opts[Math.min(live.current.highlight, n - 1)]!);
        return true;
      }
    }
    if (event.key !== "Enter") return false;
    if (event.metaKey || event.ctrlKey) {
      void send();
      return true;
    }
    if (inEditingBlock(e)) return false;
    if (event.shiftKey) {
      e.commands.splitBlock();
      return true;
    }
    void send();
    return true;
  }

  // Shows `target`'s content in the editor, keeping what `from` held as its draft.
  function swap(from: Tab | null, target: Tab): void {
    if (!editor) return;
    if (from !== null) {
      if (editor.isEmpty) drafts.current.delete(from);
      else drafts.current.set(from, { doc: editor.getJSON(), md: live.current.md });
    }
    const d = drafts.current.get(target);
    if (d) editor.commands.setContent(d.doc, { emitUpdate: false });
    else editor.commands.clearContent(false);
    setMd(d?.md ?? { text: "" });
    shown.current = target;
    setDraftTabs(new Set(drafts.current.keys()));
  }

  useLayoutEffect(() => {
    if (!editor) return;
    if (shown.current !== active) swap(shown.current, active);
    if (draftText.current !== null) {
      const text = draftText.current;
      draftText.current = null;
      editor.commands.setContent({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] });
    }
    if (focusNext.current) {
      focusNext.current = null;
      editor.commands.focus("end");
    }
  });

  // The placeholder and the editor's name follow the mode at once, even in an empty editor.
  useEffect(() => {
    if (editor && !editor.isDestroyed) editor.view.dispatch(editor.state.tr);
  }, [editor, placeholder]);

  useEffect(() => {
    if (saving) writeTabs(tabs);
  }, [tabs, saving]);

  useEffect(() => {
    if (!saving && slugs.length > 0) {
      setTabs((t) => fillTabs(t, slugs));
      setSaving(true);
    }
  }, [slugs, saving]);

  function choose(tab: Tab, focus = true): void {
    if (busy && tab !== "ask") return;
    const slug = slugOf(tab);
    if (slug) setLastNoteTopic(slug);
    if (focus) focusNext.current = "end";
    if (tab === active) {
      if (focus) editor?.commands.focus("end");
      return;
    }
    setChosen(tab);
  }

  function open(slug: string, focus = true): void {
    setTabs((t) => openTab(t, slug, (s) => drafts.current.has(topicTab(s))));
    choose(topicTab(slug), focus);
  }

  function close(slug: string): void {
    const index = tabs.indexOf(slug);
    const next = tabs.filter((t) => t !== slug);
    drafts.current.delete(topicTab(slug));
    setDraftTabs(new Set(drafts.current.keys()));
    setTabs(next);
    const successor = next[index] ?? next.at(-1) ?? null;
    if (lastNoteTopic === slug) setLastNoteTopic(successor);
    if (chosen === topicTab(slug)) {
      // The closed tab's content is not kept.
      if (shown.current === chosen) shown.current = null;
      setChosen(successor ? topicTab(successor) : "ask");
    }
  }

  function moveTo(slug: string): void {
    const old = chosen;
    drafts.current.delete(old);
    setTabs((t) => openTab(t, slug, (s) => drafts.current.has(topicTab(s))));
    shown.current = topicTab(slug);
    setLastNoteTopic(slug);
    setChosen(topicTab(slug));
    setDraftTabs(new Set(drafts.current.keys()));
  }

  // A new default topic opens its tab without taking the focus.
  const firstDefault = useRef(true);
  useEffect(() => {
    if (firstDefault.current) {
      firstDefault.current = false;
      return;
    }
    if (defaultTopic) open(defaultTopic, false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [defaultTopic]);

  // A draft's text replaces the content once the tab it asks for is showing.
  const handledDraft = useRef<number | null>(null);
  const draftText = useRef<string | null>(null);
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!draft || !editor || handledDraft.current === draft.at) return;
    handledDraft.current = draft.at;
    if (draft.mode === "ask") setChosen("ask");
    else if (draft.mode === "note") {
      const slug = defaultTopic ?? lastNoteTopic ?? tabs[0] ?? null;
      if (slug) setChosen(topicTab(slug));
      else setPickerOpen(true);
    }
    draftText.current = draft.text ? draft.text : null;
    focusNext.current = "end";
    redraw((n) => n + 1);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draft, editor]);

  // Window keys: Cmd/Ctrl+J and Cmd/Ctrl+1…5, never while a turn runs or the Stream is hidden.
  const rootRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.shiftKey || e.altKey || busy) return;
      if (!rootRef.current || rootRef.current.getClientRects().length === 0) return;
      if (e.key === "j" || e.key === "J") {
        e.preventDefault();
        if (active !== "ask") choose("ask");
        else if (lastNoteTopic && tabs.includes(lastNoteTopic)) choose(topicTab(lastNoteTopic));
        else if (tabs[0]) choose(topicTab(tabs[0]));
        else setPickerOpen(true);
      } else if (e.key === "1") {
        e.preventDefault();
        choose("ask");
      } else if (/^[2-5]$/.test(e.key)) {
        const slug = tabs[Number(e.key) - 2];
        if (slug) {
          e.preventDefault();
          choose(topicTab(slug));
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  // Files dragged over the window show the outline; a drop outside every editor lands here.
  useEffect(() => {
    const hasFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes("Files");
    const enter = (e: DragEvent) => hasFiles(e) && setDragDepth((d) => d + 1);
    const leave = (e: DragEvent) => hasFiles(e) && setDragDepth((d) => Math.max(0, d - 1));
    const drop = (e: DragEvent) => {
      setDragDepth(0);
      const files = [...(e.dataTransfer?.files ?? [])];
      const target = e.target instanceof Element ? e.target : null;
      if (files.length === 0 || !editor || target?.closest(".ProseMirror")) return;
      if (!rootRef.current || rootRef.current.getClientRects().length === 0) return;
      void insertFiles(editor, files, uploadOptions);
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  });

  async function send(): Promise<void> {
    const cur = live.current;
    if (!editor) return;
    if ("error" in cur.md) {
      cur.props.onError({ next: "Not sent. Simplify the formatting and try again.", reason: cur.md.error });
      return;
    }
    const text = cur.md.text;
    if (!text.trim() || cur.sending || (cur.mode === "ask" && (cur.props.busy || !cur.props.canAsk))) return;
    const hadFocus = editor.isFocused;
    const tab = shown.current;
    setSending(true);
    editor.setEditable(false);
    try {
      let resolved: string;
      try {
        resolved = await storePending(text, cur.mode === "note" ? "topics/note.md" : "request", setAdding);
      } catch (e) {
        cur.props.onError(toNotice("Not sent: a file couldn’t be added. Take it out and try again.")(e));
        return;
      }
      const topic = cur.mode === "note" ? cur.noteSlug : (cur.props.defaultTopic ?? null);
      if (await cur.props.onSubmit(resolved, cur.mode, topic)) {
        releasePending();
        if (tab) drafts.current.delete(tab);
        setDraftTabs(new Set(drafts.current.keys()));
        editor.commands.clearContent(false);
        setMd({ text: "" });
      }
    } finally {
      setSending(false);
      if (!editor.isDestroyed) {
        editor.setEditable(true);
        if (hadFocus) editor.commands.focus();
      }
    }
  }

  const blank = "text" in md && md.text.trim() === "";
  const sendDisabled = (blank && !("error" in md)) || sending || (mode === "ask" && (busy || !canAsk));
  const moveTargets =
    mode === "note" && "text" in md
      ? [...new Set(hashtags(md.text))].filter((s) => s !== noteSlug && !draftTabs.has(topicTab(s))).slice(0, 2)
      : [];

  return (
    <div ref={rootRef} data-slot="composer" data-mode={mode} style={{ viewTransitionName: "composer" }} className="flex flex-col gap-2">
      {mode === "ask" && askHint ? (
        <p data-slot="ask-hint" className={cn("text-xs", askHintWarn ? "text-warn" : "text-muted-foreground")}>
          {askHint}
        </p>
      ) : null}
      {adding ? (
        <p role="status" className="text-xs text-muted-foreground">
          Adding {adding}…
        </p>
      ) : null}
      <div className="flex items-center gap-1">
        <TabStrip
          tabs={tabs}
          active={active}
          busy={busy}
          mod={mod}
          draftTabs={draftTabs}
          onChoose={choose}
          onClose={close}
        />
        <TabPicker
          open={pickerOpen}
          onOpenChange={setPickerOpen}
          allTopics={allTopics}
          disabled={busy}
          showLabel={tabs.length === 0}
          onPick={(slug) => open(slug)}
        />
      </div>
      <div
        data-dropping={dragDepth > 0 || undefined}
        className="border-moon flex flex-col rounded-2xl border p-2 data-[dropping]:outline-2 data-[dropping]:outline-dashed data-[dropping]:outline-brand"
      >
        {mode === "note" && editor ? <FormattingBar editor={editor} /> : null}
        <EditorContent
          editor={editor}
          className={cn(
            "overflow-y-auto px-2 py-1 text-body [&_.ProseMirror]:min-h-full",
            mode === "note" ? "min-h-36 max-h-80" : "min-h-14 max-h-48",
          )}
        />
        <div className="flex items-center gap-1 pt-1">
          <AddFilesButton onFiles={(files) => editor && void insertFiles(editor, files, uploadOptions)} />
          {mode === "note" ? (
            <>
              <span className="text-xs text-muted-foreground">Saving to #{noteSlug}</span>
              {moveTargets.map((s) => (
                <button key={s} type="button" title={`Move this note to #${s}`} onClick={() => moveTo(s)} className={buttonClass("ghost", "xs")}>
                  Move to #{s}
                </button>
              ))}
            </>
          ) : models ? (
            <ModelMenu models={models} setModels={setModels} onError={onError} onClosed={() => editor?.commands.focus()} />
          ) : null}
          <span className="flex-1" />
          {busy ? (
            <button type="button" aria-label="Stop the request" onClick={onStop} className={buttonClass("secondary", "icon-sm", "rounded-full")}>
              <Square className="fill-current" />
            </button>
          ) : (
            <button
              type="button"
              aria-label={mode === "note" ? `Add note to #${noteSlug}` : "Send request"}
              aria-disabled={sendDisabled || undefined}
              onClick={() => void send()}
              className={buttonClass("default", "icon-sm", "rounded-full")}
            >
              <ArrowUp />
            </button>
          )}
        </div>
      </div>
      {suggest && options.length > 0 ? (
        <ul
          role="listbox"
          aria-label="Topics"
          style={{ left: suggest.left, bottom: suggest.bottom }}
          className="fixed z-50 max-h-56 w-60 overflow-y-auto rounded-lg bg-popover p-1 text-sm text-popover-foreground shadow-md ring-1 ring-foreground/10"
        >
          {options.map((o, i) => (
            <li
              key={o.value}
              role="option"
              aria-selected={i === highlight}
              onMouseDown={(e) => {
                e.preventDefault();
                pickSuggestion(o);
              }}
              className="cursor-default rounded-md px-2 py-1.5 aria-selected:bg-accent"
            >
              {o.label}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

function TabStrip({
  tabs,
  active,
  busy,
  mod,
  draftTabs,
  onChoose,
  onClose,
}: {
  tabs: string[];
  active: Tab;
  busy: boolean;
  mod: string;
  draftTabs: ReadonlySet<string>;
  onChoose: (tab: Tab) => void;
  onClose: (slug: string) => void;
}) {
  const strip = useRef<HTMLDivElement | null>(null);
  const [pill, setPill] = useState<{ left: number; width: number } | null>(null);
  useLayoutEffect(() => {
    const el = strip.current?.querySelector<HTMLElement>("[aria-selected=true]");
    if (el) setPill((p) => (p?.left === el.offsetLeft && p.width === el.offsetWidth ? p : { left: el.offsetLeft, width: el.offsetWidth }));
  });
  const dot = (tab: Tab) =>
    tab !== active && draftTabs.has(tab) ? (
      <span className="size-1.5 rounded-full bg-brand">
        <span className="sr-only">, unsaved draft</span>
      </span>
    ) : null;
  return (
    <div ref={strip} role="tablist" aria-label="Composer mode and topics" className="relative flex min-w-0 items-center gap-0.5 overflow-x-auto no-scrollbar">
      {pill ? (
        <span
          aria-hidden="true"
          style={{ left: pill.left, width: pill.width }}
          className={cn("absolute inset-y-0 rounded-full transition-[left,width] duration-200", active === "ask" ? "bg-moon" : "bg-foreground")}
        />
      ) : null}
      <button
        type="button"
        role="tab"
        aria-selected={active === "ask"}
        aria-keyshortcuts={mod === "⌘" ? "Meta+1" : "Control+1"}
        title={`Ask The agent (${mod}1)`}
        onClick={() => onChoose("ask")}
        className="relative z-10 inline-flex h-7 items-center gap-1 rounded-full px-3 text-xs font-medium aria-selected:text-primary-foreground"
      >
        <Sparkles aria-hidden="true" className="size-3.5" />
        Ask
        {dot("ask")}
      </button>
      {tabs.map((slug, i) => {
        const tab = topicTab(slug);
        return (
          <button
            key={slug}
            type="button"
            role="tab"
            aria-selected={active === tab}
            disabled={busy}
            aria-keyshortcuts={`${mod === "⌘" ? "Meta" : "Control"}+${i + 2}`}
            title={busy ? "Notes wait until the agent is done" : `Note in #${slug} (${mod}${i + 2})`}
            onClick={() => onChoose(tab)}
            onAuxClick={(e) => {
              if (e.button === 1) {
                e.preventDefault();
                onClose(slug);
              }
            }}
            className="group/tab relative z-10 inline-flex h-7 max-w-40 items-center gap-1 rounded-full pr-3 pl-1 text-xs font-medium disabled:opacity-50 aria-selected:text-background"
          >
            {busy ? (
              <Hash aria-hidden="true" className="size-3.5" />
            ) : (
              <span
                role="button"
                tabIndex={0}
                aria-label={`Remove #${slug} from composer`}
                title={`Remove #${slug}`}
                onClick={(e) => {
                  e.stopPropagation();
                  onClose(slug);
                }}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === " ") {
                    e.preventDefault();
                    e.stopPropagation();
                    onClose(slug);
                  }
                }}
                className="inline-flex size-5 items-center justify-center rounded-full hover:bg-foreground/15"
              >
                <Hash aria-hidden="true" className="size-3.5 group-hover/tab:hidden" />
                <X aria-hidden="true" className="hidden size-3.5 group-hover/tab:block" />
              </span>
            )}
            <span className="truncate">{slug}</span>
            {dot(tab)}
          </button>
        );
      })}
    </div>
  );
}

function FormattingBar({ editor }: { editor: Editor }) {
  const [, redraw] = useState(0);
  useEffect(() => {
    const update = () => redraw((n) => n + 1);
    editor.on("transaction", update);
    return () => {
      editor.off("transaction", update);
    };
  }, [editor]);
  const items = [
    { name: "Bold", Icon: Bold, active: editor.isActive("bold"), run: () => editor.chain().focus().toggleBold().run() },
    { name: "Italic", Icon: Italic, active: editor.isActive("italic"), run: () => editor.chain().focus().toggleItalic().run() },
    { name: "Code", Icon: Code, active: editor.isActive("code"), run: () => editor.chain().focus().toggleCode().run() },
    { name: "Bullet list", Icon: List, active: editor.isActive("bulletList"), run: () => editor.chain().focus().toggleBulletList().run() },
    { name: "Numbered list", Icon: ListOrdered, active: editor.isActive("orderedList"), run: () => editor.chain().focus().toggleOrderedList().run() },
    { name: "Checklist", Icon: ListChecks, active: editor.isActive("taskList"), run: () => editor.chain().focus().toggleTaskList().run() },
  ];
  return (
    <div role="toolbar" aria-label="Formatting" className="flex items-center gap-0.5 pb-1">
      {items.map(({ name, Icon, active, run }) => (
        <button
          key={name}
          type="button"
          aria-label={name}
          title={name}
          aria-pressed={active}
          onMouseDown={(e) => e.preventDefault()}
          onClick={run}
          className={buttonClass("ghost", "icon-xs", "aria-pressed:bg-muted")}
        >
          <Icon />
        </button>
      ))}
    </div>
  );
}

function AddFilesButton({ onFiles }: { onFiles: (files: File[]) => void }) {
  const input = useRef<HTMLInputElement | null>(null);
  return (
    <>
      <button type="button" title="Add files, or drop them here" aria-label="Add files" onClick={() => input.current?.click()} className={buttonClass("ghost", "icon-xs")}>
        <Plus />
      </button>
      <input
        ref={input}
        type="file"
        multiple
        hidden
        onChange={(e) => {
          const files = [...(e.target.files ?? [])];
          e.target.value = "";
          if (files.length) onFiles(files);
        }}
      />
    </>
  );
}

