// The Stream: one timeline of notes and turns, loaded month by month and kept current from
// the core's events, with the composer underneath.
import { BookOpen, Eraser, Sparkles, X } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { api } from "../client/api";
import { type ErrorNotice, toNotice, undoNotice } from "../client/errors";
import { ErrorLine } from "../client/ErrorLine";
import { type ChangeRecord, pathsTouch } from "../client/refresh";
import { useStreamEvents, useVaultChanged } from "../client/subscribe";
import { askSuggestions } from "../client/topics";
import type { HarnessStatus, NoteEntry, RequestEntry, StreamEntry, TopicSummary, TurnEndEntry, UiEvent, VaultInfo } from "../client/types";
import { TopicChips } from "../documents/TopicChips";
import { useGo } from "../frame/shellContext";
import { MarkdownView } from "../markdown/MarkdownView";
import { Button } from "../ui/Button";
import { Empty, EmptyDescription, EmptyHeader, EmptyTitle } from "../ui/Empty";
import { Kbd } from "../ui/Kbd";
import { NotebookArt } from "../ui/NotebookArt";
import { keepScrollAnchor } from "../ui/scrollAnchor";
import { shortTime } from "../ui/format";
import { modifierSymbol } from "../ui/keys";
import { Composer, type ComposerMode, type StreamDraft } from "./Composer";
import {
  MessageScrollerButton,
  MessageScrollerContent,
  MessageScrollerItem,
  MessageScrollerProvider,
  MessageScrollerRoot,
  MessageScrollerViewport,
  useMessageScroller,
} from "./MessageScroller";
import {
  appendEntry,
  buildTimeline,
  clearedText,
  filingLine,
  greeting,
  mergePage,
  outcomeAnnouncement,
  replaceEntry,
  sameGroup,
  type TimelineItem,
  type TurnGroup,
  visibleItems,
} from "./timeline";
import { TurnView, type TurnViewProps } from "./TurnView";

export interface StreamViewProps {
  vault: VaultInfo;
  status: HarnessStatus | null;
  filter: string | null;
  draft: StreamDraft | null;
  onWrite: (text: string) => void;
  hidden: boolean;
}

type ScrollerHandle = ReturnType<typeof useMessageScroller>;

const DOC_PREFIXES = ["deliverables/", "artifacts/", "sources/", "attachments/", "exports/", "brand/"];

export function StreamView({ vault, status, filter, draft, onWrite, hidden }: StreamViewProps) {
  const go = useGo();
  const [entries, setEntries] = useState<StreamEntry[]>([]);
  const [older, setOlder] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [live, setLive] = useState<{ turn: string; text: string } | null>(null);
  const [outcome, setOutcome] = useState<TurnEndEntry["outcome"] | null>(null);
  const [busyTurn, setBusyTurn] = useState<string | null>(null);
  const [pendingTurn, setPendingTurn] = useState<string | null>(null);
  const [refused, setRefused] = useState<{ turn: string; conflicts: string[] } | null>(null);
  const [topics, setTopics] = useState<TopicSummary[]>([]);
  const [version, setVersion] = useState<ChangeRecord>({ n: 0, paths: null });
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [composerDraft, setComposerDraft] = useState<StreamDraft | null>(null);

  const liveList = useRef<StreamEntry[]>([]);
  const settled = useRef(new Set<string>());
  const counter = useRef(0);
  const month = useRef<string | null>(null);
  const asked = useRef<string | null>(null);
  const busySeen = useRef(false);
  const busyRef = useRef<string | null>(null);
  const buffer = useRef<{ turn: string; text: string } | null>(null);
  const frame = useRef<number | null>(null);
  const scroller = useRef<ScrollerHandle | null>(null);
  const showingEmpty = useRef(false);

  const running = busyTurn ?? pendingTurn;

  const load = useCallback((from: string | null) => {
    const n = ++counter.current;
    const since = liveList.current.length;
    asked.current = from;
    api.streamItems(from).then(
      (page) => {
        if (n !== counter.current) return;
        month.current = page.from;
        const next = mergePage(page.entries, liveList.current.slice(since));
        const viewport = scroller.current?.viewport();
        if (viewport) keepScrollAnchor(viewport, () => flushSync(() => setEntries(next)));
        else setEntries(next);
        setOlder(page.older);
        setLoaded(true);
      },
      (e) => {
        if (n !== counter.current) return;
        setLoaded(true);
        setError(toNotice("Couldn’t load the Stream.", () => load(asked.current))(e));
      },
    );
  }, []);

  const loadTopics = useCallback(() => {
    api.topics().then(setTopics, () => {});
  }, []);

  const bumpVersion = (paths: string[] | null) => setVersion((v) => ({ n: v.n + 1, paths }));

  const refresh = useCallback(
    (paths: string[] | null) => {
      if (pathsTouch(paths, ["topics/", ".vault/stream/"])) load(month.current);
      if (!paths || paths.length === 0 || paths.some((p) => p.startsWith("topics/") || p.endsWith(".md"))) loadTopics();
      if (pathsTouch(paths, DOC_PREFIXES)) bumpVersion(paths && paths.length > 0 ? paths : null);
    },
    [load, loadTopics],
  );

  useEffect(() => {
    liveList.current = [];
    month.current = null;
    busySeen.current = false;
    setEntries([]);
    setLoaded(false);
    setLive(null);
    setBusyTurn(null);
    setPendingTurn(null);
    setRefused(null);
    refresh(null);
    api.busyTurn().then(
      (turn) => {
        if (!busySeen.current) {
          busyRef.current = turn;
          setBusyTurn(turn);
        }
      },
      () => {},
    );
    return () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
      buffer.current = null;
    };
  }, [vault.vault_id, refresh]);

  const addEntry = useCallback((entry: StreamEntry) => {
    setRefused(null);
    liveList.current.push(entry);
    // A view transition applies the entry a frame later: a pending request answered by then
    // is not brought back.
    const apply = () =>
      setEntries((list) => (entry.kind === "request" && settled.current.has(entry.id) ? list : appendEntry(list, entry)));
    const transition = (document as Document & { startViewTransition?: (cb: () => void) => unknown }).startViewTransition;
    if (showingEmpty.current && transition && !window.matchMedia("(prefers-reduced-motion: reduce)").matches) {
      transition.call(document, () => flushSync(apply));
    } else {
      apply();
    }
  }, []);

  const dropLive = () => {
    buffer.current = null;
    setLive(null);
  };

  useStreamEvents((ev: UiEvent) => {
    switch (ev.kind) {
      case "delta": {
        if (buffer.current?.turn !== ev.turn) buffer.current = { turn: ev.turn, text: "" };
        buffer.current.text += ev.text;
        if (frame.current === null)
          frame.current = requestAnimationFrame(() => {
            frame.current = null;
            const b = buffer.current;
            if (!b || !b.text) return;
            const text = b.text;
            b.text = "";
            setLive((prev) => (prev?.turn === b.turn ? { turn: b.turn, text: prev.text + text } : { turn: b.turn, text }));
          });
        break;
      }
      case "entry": {
        const e = ev.entry;
        addEntry(e);
        if (e.kind === "agent" || e.kind === "turn_end") dropLive();
        if (e.kind === "turn_end" || e.kind === "undo") bumpVersion(null);
        if (e.kind === "turn_end") setOutcome(e.outcome);
        break;
      }
      case "busy":
        busySeen.current = true;
        busyRef.current = ev.turn;
        setBusyTurn(ev.turn);
        if (ev.turn === null) dropLive();
        else setPendingTurn(null);
        break;
      default:
        break;
    }
  });

  useVaultChanged((paths) => refresh(paths));

  const scrollAfterDraw = (atEnd: boolean) => {
    if (atEnd) requestAnimationFrame(() => scroller.current?.scrollToEnd());
  };

  const submit = useCallback(
    async (text: string, mode: ComposerMode, topic: string | null): Promise<boolean> => {
      setError(null);
      const atEnd = scroller.current?.atEnd() ?? true;
      if (mode === "note") {
        try {
          addEntry(await api.capture(text, topic ?? ""));
          scrollAfterDraw(atEnd);
          return true;
        } catch (e) {
          setError(toNotice("Note not added. Try again.")(e));
          return false;
        }
      }
      const id = `pending-${Date.now()}`;
      const pending: RequestEntry = { kind: "request", id, turn: id, created: new Date().toISOString(), text, topics: topic ? [topic] : [] };
      addEntry(pending);
      setPendingTurn(id);
      scrollAfterDraw(atEnd);
      api.ask(text, topic).then(
        (request) => {
          // The confirmed request takes the pending one's place among the entries that arrived
          // live too, so a page loaded meanwhile never brings the pending copy back.
          settled.current.add(id);
          liveList.current = liveList.current.filter((x) => x.kind !== "request" || x.id !== id);
          liveList.current.push(request);
          setEntries((list) => [...list.filter((e) => e.kind !== "request" || (e.id !== id && e.id !== request.id)), request]);
          // Until the core says the turn runs, the confirmed turn counts as the running one.
          setPendingTurn((p) => (p === id && busyRef.current === null && !busySeen.current ? (request.turn ?? null) : p === id ? null : p));
        },
        (e) => {
          settled.current.add(id);
          liveList.current = liveList.current.filter((x) => x.kind !== "request" || x.id !== id);
          setEntries((list) => list.filter((x) => x.kind !== "request" || x.id !== id));
          setPendingTurn((p) => (p === id ? null : p));
          setError(toNotice("Request not sent. Try again.")(e));
          setComposerDraft({ text, mode: "ask", at: Date.now() });
        },
      );
      return true;
    },
    [addEntry],
  );

  // Once a turn has been reported running, a later confirmation does not restart it.
  useEffect(() => {
    if (busyTurn !== null) busySeen.current = true;
  }, [busyTurn]);

  const canAsk = status !== null && status.problem === null;
  const handledDraft = useRef<number | null>(null);
  useEffect(() => {
    if (!draft || handledDraft.current === draft.at) return;
    handledDraft.current = draft.at;
    if (draft.send && draft.text && canAsk && running === null) void submit(draft.text, "ask", null);
    else setComposerDraft(draft);
  }, [draft, canAsk, running, submit]);

  const setNoteTopics = useCallback(
    (note: NoteEntry, next: string[]) => {
      api.setTopics(note.id, next).then(
        (updated) => {
          setEntries((list) => replaceEntry(list, updated));
          loadTopics();
        },
        (e) => setError(toNotice("Topics not changed. Try again.")(e)),
      );
    },
    [loadTopics],
  );

  const undo = useCallback((turn: string) => {
    api.undoTurn(turn).then(
      (conflicts) => setRefused(conflicts.length === 0 ? null : { turn, conflicts }),
      (e) => setError(undoNotice(e)),
    );
  }, []);

  const stop = useCallback(() => {
    api.cancelTurn().catch((e) => setError(toNotice("Couldn’t stop the request. Try again.")(e)));
  }, []);

  const items = useMemo(() => buildTimeline(entries), [entries]);
  const visible = useMemo(() => visibleItems(items, filter, running), [items, filter, running]);
  const extraBusy =
    running !== null && !filter && !items.some((i) => i.kind === "turn" && i.group.turn === running) ? running : null;
  const topicName = (slug: string) => topics.find((t) => t.slug === slug)?.name || slug;
  const empty = loaded && visible.length === 0 && running === null && older === null;
  showingEmpty.current = empty;

  let askHint: string | null = null;
  if (status === null) askHint = "Checking on the agent…";
  else if (status.problem !== null) askHint = "The agent isn’t ready yet. Click the status at the top to sort it out.";

  const composer = (
    <Composer
      key="composer"
      busy={running !== null}
      canAsk={canAsk}
      askHint={askHint}
      askHintWarn={status !== null && status.problem !== null}
      allTopics={topics}
      onSubmit={submit}
      onStop={stop}
      onError={setError}
      draft={composerDraft}
      defaultTopic={filter}
    />
  );

  return (
    <div data-slot="stream-view" hidden={hidden} className="mx-auto flex h-full min-h-0 w-full max-w-3xl flex-col px-4">
      <p role="status" className="sr-only">
        {outcomeAnnouncement(outcome)}
      </p>
      {filter ? (
        <div data-slot="filter-bar" className="flex items-center gap-2 border-b py-2 text-sm">
          <span className="min-w-0 flex-1 truncate">
            Conversation about <span className="font-medium">{topicName(filter)}</span>
          </span>
          <Button variant="ghost" size="sm" onClick={() => go({ view: "topics", place: { kind: "topic", slug: filter } })}>
            <BookOpen data-icon="inline-start" />
            Open topic
          </Button>
          <Button variant="ghost" size="sm" title="Show everything (Esc)" onClick={() => go({ view: "stream", filter: null })}>
            <X data-icon="inline-start" />
            Show everything
          </Button>
        </div>
      ) : null}
      {/* The composer keeps its place in the tree, so its tabs and text survive the first entry. */}
      {empty ? (
        <div className="flex min-h-0 flex-1 flex-col justify-end pb-4">
          <Empty className="flex-none border-none">
            <NotebookArt />
            <EmptyHeader>
              <EmptyTitle className="text-base">
                {filter ? `Nothing about ${topicName(filter)} yet` : `${greeting(new Date().getHours())}. What’s on your mind?`}
              </EmptyTitle>
              <EmptyDescription>
                {filter
                  ? "Ask about it, or jot a note for it below. Both show up here."
                  : "Jot a note and pick its topic, or ask the agent to draft something."}
              </EmptyDescription>
            </EmptyHeader>
          </Empty>
        </div>
      ) : loaded ? (
        <MessageScrollerProvider autoScroll>
          <Timeline
            visible={visible}
            extraBusy={extraBusy}
            older={older}
            onOlder={load}
            live={live}
            running={running}
            refused={refused}
            version={version}
            topics={topics}
            onUndo={undo}
            onNoteTopics={setNoteTopics}
            handle={scroller}
          />
        </MessageScrollerProvider>
      ) : (
        <div className="flex-1" />
      )}
      <div className="flex flex-col gap-2 pt-2 pb-4">
        <ErrorLine notice={error} />
        {composer}
        {empty ? (
          <>
            <div className="flex flex-wrap items-center justify-center gap-2 pt-2">
              {askSuggestions(topics, filter).map((s) => (
                <Button key={s.text} variant="outline" size="sm" className="rounded-full" onClick={() => onWrite(s.text)}>
                  <Sparkles data-icon="inline-start" />
                  {s.label}
                </Button>
              ))}
            </div>
            <p className="hidden text-center text-xs text-muted-foreground sm:block">
              <Kbd>{modifierSymbol()}K</Kbd> jumps to any topic
            </p>
          </>
        ) : null}
      </div>
    </div>
  );
}

interface TimelineProps {
  visible: TimelineItem[];
  extraBusy: string | null;
  older: string | null;
  onOlder: (month: string) => void;
  live: { turn: string; text: string } | null;
  running: string | null;
  refused: { turn: string; conflicts: string[] } | null;
  version: ChangeRecord;
  topics: TopicSummary[];
  onUndo: (turn: string) => void;
  onNoteTopics: (note: NoteEntry, topics: string[]) => void;
  handle: React.RefObject<ScrollerHandle | null>;
}

function Timeline(props: TimelineProps) {
  const { visible, extraBusy, older, onOlder, live, running, refused, version, topics, onUndo, onNoteTopics, handle } = props;
  const scroller = useMessageScroller();
  handle.current = scroller;
  const sentinel = useRef<HTMLDivElement | null>(null);
  const requested = useRef<string | null>(null);

  // Older months load when the top of the timeline comes within 200 px.
  useEffect(() => {
    const el = sentinel.current;
    const root = scroller.viewport();
    if (!el || !root || !older) return;
    const io = new IntersectionObserver(
      (records) => {
        if (records.some((r) => r.isIntersecting) && requested.current !== older) {
          requested.current = older;
          onOlder(older);
        }
      },
      { root, rootMargin: "200px 0px 0px 0px" },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [older, onOlder, scroller]);

  const emptyGroup = (turn: string): TurnGroup => ({ turn, parts: [], undos: [] });
  const lastKey = visible.at(-1)?.key;

  return (
    <MessageScrollerRoot>
      <MessageScrollerViewport>
        <MessageScrollerContent className="gap-10 pt-6 pb-2">
          {older ? <div ref={sentinel} data-slot="older-sentinel" className="h-px shrink-0" /> : null}
          {visible.map((item) => (
            <MessageScrollerItem key={item.key} messageId={item.key} className="motion-safe:animate-[enter-fade_300ms_ease-out]">
              {item.kind === "note" ? (
                <RequestBubble entry={item.entry} topics={topics} onNoteTopics={onNoteTopics} />
              ) : item.kind === "turn" ? (
                <TurnItem
                  group={item.group}
                  live={live?.turn === item.group.turn ? live.text : null}
                  running={running === item.group.turn}
                  canUndo={running === null}
                  onUndo={onUndo}
                  refused={refused?.turn === item.group.turn ? refused.conflicts : undefined}
                  version={version}
                  topics={topics}
                />
              ) : (
                <ClearedLine count={item.entry.count} before={item.entry.before} last={item.key === lastKey} />
              )}
            </MessageScrollerItem>
          ))}
          {extraBusy ? (
            <MessageScrollerItem key={`busy-${extraBusy}`} messageId={`busy-${extraBusy}`}>
              <TurnItem
                group={emptyGroup(extraBusy)}
                live={live?.turn === extraBusy ? live.text : null}
                running
                canUndo={false}
                onUndo={onUndo}
                version={version}
                topics={topics}
              />
            </MessageScrollerItem>
          ) : null}
        </MessageScrollerContent>
      </MessageScrollerViewport>
      <MessageScrollerButton />
    </MessageScrollerRoot>
  );
}

// A turn under the bubble of the request that started it; `topics` are the vault's topics, for the bubble's chips.
interface TurnItemProps extends TurnViewProps {
  topics: TopicSummary[];
}

function sameTurnItem(a: TurnItemProps, b: TurnItemProps): boolean {
  return (
    sameGroup(a.group, b.group) &&
    a.live === b.live &&
    a.running === b.running &&
    a.canUndo === b.canUndo &&
    a.onUndo === b.onUndo &&
    a.refused === b.refused &&
    a.version === b.version &&
    a.topics === b.topics
  );
}

const TurnItem = memo(function TurnItem(props: TurnItemProps) {
  const { group, topics, ...rest } = props;
  return (
    <div className="flex flex-col gap-4">
      {group.request ? <RequestBubble entry={group.request} topics={topics} /> : null}
      <TurnView group={group} {...rest} />
    </div>
  );
}, sameTurnItem);

const RequestBubble = memo(function RequestBubble({
  entry,
  topics,
  onNoteTopics,
}: {
  entry: NoteEntry | RequestEntry;
  topics: TopicSummary[];
  onNoteTopics?: (note: NoteEntry, topics: string[]) => void;
}) {
  const go = useGo();
  const note = entry.kind === "note" ? entry : null;
  const filedBy = note && (note.filed_by === "agent" || note.filed_by === "mention") ? note.filed_by : null;
  const line = note ? filingLine(note.topics, note.filed_by) : entry.kind === "request" && !entry.turn ? filingLine(entry.topics, null) : null;
  return (
    <div data-slot="request" data-pending={entry.kind === "request" && entry.id.startsWith("pending-") ? "" : undefined} className="flex flex-col items-end gap-1.5">
      <div className="max-w-[80%] rounded-2xl bg-muted px-4 py-2.5">
        <MarkdownView text={entry.text} />
      </div>
      <div className="flex flex-wrap items-center justify-end gap-2 text-xs text-muted-foreground">
        <TopicChips
          topics={entry.topics}
          filedBy={filedBy}
          allTopics={topics}
          onChange={note && onNoteTopics ? (next) => onNoteTopics(note, next) : undefined}
        />
        {note?.edited ? (
          <button
            type="button"
            className="underline-offset-4 hover:underline"
            title={`Edited ${shortTime(note.edited)}. Open #${note.topics[0] ?? ""}`}
            onClick={() => note.topics[0] && go({ view: "topics", place: { kind: "topic", slug: note.topics[0] } })}
          >
            Edited
          </button>
        ) : null}
        {entry.created ? <time dateTime={entry.created}>{shortTime(entry.created)}</time> : null}
      </div>
      {line ? (
        <p className="flex items-center gap-1.5 text-xs text-muted-foreground">
          <Sparkles aria-hidden="true" className="size-3.5 text-brand" />
          {line}
        </p>
      ) : null}
    </div>
  );
});

function ClearedLine({ count, before, last }: { count: number; before: string; last: boolean }) {
  const scroller = useMessageScroller();
  const [wasLast] = useState(last);
  useEffect(() => {
    if (wasLast) scroller.scrollToEnd();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <p data-slot="cleared" className="flex items-center justify-center gap-2 text-xs text-muted-foreground">
      <Eraser aria-hidden="true" className="size-3.5" />
      {clearedText(count, before)}
    </p>
  );
}
