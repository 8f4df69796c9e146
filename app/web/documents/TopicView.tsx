// A topic's page: its notes, deliverables, sources and latest exchange.
import { ArrowRight, FileText, Plus, Sparkles, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api } from "../client/api";
import { ErrorLine } from "../client/ErrorLine";
import { type ErrorNotice, toNotice } from "../client/errors";
import { aliveGuard, type ChangeRecord, pathsTouch } from "../client/refresh";
import type { Note, TopicDetail } from "../client/types";
import { useGo, useHeadingObserver } from "../frame/shellContext";
import { Button, buttonClass } from "../ui/Button";
import { activityLine, shortTime } from "../ui/format";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import { ConfirmDialog } from "./ConfirmDialog";
import { DeleteFileButton } from "./DeleteFileButton";
import { FileRow, fileIconOf } from "./FileRow";
import { ListSection } from "./ListSection";
import { NewNoteEditor } from "./NewNoteEditor";
import { NoteItem } from "./NoteItem";
import { PagePicker } from "./PagePicker";

const TOPIC_PREFIXES = ["topics/", "deliverables/", "artifacts/", "sources/", ".vault/stream/"];

function NoteTime({ created }: { created: string | null }) {
  return created ? (
    <time dateTime={created} className="text-xs text-muted-foreground">
      {shortTime(created)}
    </time>
  ) : null;
}

function NoteDelete({ note, onDeleted }: { note: Note; onDeleted: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Tooltip>
        <TooltipTrigger
          render={
            <button type="button" aria-label="Delete note" onClick={() => setOpen(true)} className={buttonClass("ghost", "icon-xs", "opacity-0 group-focus-within/note:opacity-100 group-hover/note:opacity-100 pointer-coarse:opacity-100")}>
              <Trash2 />
            </button>
          }
        />
        <TooltipContent>Delete note</TooltipContent>
      </Tooltip>
      <ConfirmDialog
        open={open}
        onOpenChange={setOpen}
        title="Delete this note?"
        description={note.topics.length > 1 ? `It’s in ${note.topics.length} topics, and goes from all of them.` : "It goes from this topic."}
        action="Delete note"
        onDelete={async () => {
          await api.deleteNote(note.id);
          onDeleted();
        }}
      />
    </>
  );
}

export function TopicView({ slug, onAsk, version }: { slug: string; onAsk: (slug: string) => void; version: ChangeRecord }) {
  const go = useGo();
  const [detail, setDetail] = useState<TopicDetail | null | undefined>(undefined);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [slot, setSlot] = useState<{ key: number; id: string | null } | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [picker, setPicker] = useState(false);
  const [tick, setTick] = useState(0);
  const [heading, setHeading] = useState<HTMLHeadingElement | null>(null);
  useHeadingObserver(heading);

  const seen = useRef(version);
  useEffect(() => {
    if (seen.current === version) return;
    seen.current = version;
    if (pathsTouch(version.paths, TOPIC_PREFIXES)) setTick((t) => t + 1);
  }, [version]);

  const load = () => {
    const g = aliveGuard();
    api.topicDetail(slug).then(
      g.wrap((d: TopicDetail | null) => {
        setDetail(d);
        setError(null);
      }),
      g.wrap((e: unknown) => setError(toNotice("Couldn’t load this topic.", load)(e))),
    );
  };
  useEffect(load, [slug, tick]);
  const reload = () => setTick((t) => t + 1);

  if (detail === undefined) return <ErrorLine notice={error} className="text-sm" />;
  if (detail === null) return <p className="text-sm text-muted-foreground">This topic is gone. It may have been renamed or removed.</p>;
  const { row, notes, deliverables, sources, latest } = detail;
  const slotNote = slot?.id ? notes.find((n) => n.id === slot.id) : undefined;

  return (
    <div data-slot="topic-view" className="flex flex-col gap-6 py-6">
      <header className="flex flex-col gap-2">
        <h1 ref={setHeading} className="text-2xl font-bold">
          {row.name}
        </h1>
        <p className="max-w-[41em] text-body text-muted-foreground">{row.summary ?? <i>No summary yet.</i>}</p>
        <p className="text-sm text-muted-foreground">
          {activityLine(row.items, row.last_activity)} · <span className="font-mono text-xs">topics/{slug}.md</span>
        </p>
        <Button variant="outline" size="sm" className="self-start" onClick={() => onAsk(slug)}>
          <Sparkles className="text-brand" /> Ask about this topic
        </Button>
      </header>
      <ErrorLine notice={error} />
      <ListSection
        title="Notes"
        count={notes.length}
        action={
          <Button variant="ghost" size="xs" onClick={() => setSlot((s) => ({ key: (s?.key ?? 0) + 1, id: null }))}>
            <Plus /> Add note
          </Button>
        }
      >
        {slot ? (
          <div className="group/note flex flex-col gap-1 rounded-md border p-3" key={slot.key}>
            <NewNoteEditor topic={slug} onAdded={(id) => setSlot((s) => (s && s.key === slot.key ? { ...s, id } : s))} />
            {slotNote ? <NoteTime created={slotNote.created} /> : null}
          </div>
        ) : null}
        {notes.length === 0 && !slot ? (
          <p className="text-sm text-muted-foreground">No notes yet. Add one here, or pick #{slug} as a note’s topic in the Stream.</p>
        ) : null}
        {notes
          .filter((n) => n.id !== slot?.id)
          .map((n) => (
            <div key={n.id} data-slot="note" className="group/note flex flex-col gap-1 rounded-md px-1 py-2">
              <NoteItem note={n} editing={editing === n.id} onEdit={() => setEditing(n.id)} />
              <div className="flex items-center gap-2">
                <NoteTime created={n.created} />
                <NoteDelete note={n} onDeleted={reload} />
              </div>
            </div>
          ))}
      </ListSection>
      <ListSection title="Deliverables" count={deliverables.length}>
        {deliverables.length === 0 ? <p className="text-sm text-muted-foreground">Nothing prepared yet. Ask the agent for a draft about this topic.</p> : null}
        {deliverables.map((d) => (
          <FileRow
            key={d.path}
            icon={FileText}
            title={d.title || d.path}
            detail={d.created ? shortTime(d.created) : d.path}
            path={d.path}
            action={<DeleteFileButton path={d.path} name={d.title || d.path} onDeleted={reload} />}
          />
        ))}
      </ListSection>
      <ListSection
        title="Sources"
        count={sources.length}
        action={
          <Button variant="ghost" size="xs" onClick={() => setPicker(true)}>
            <Plus /> Add page
          </Button>
        }
      >
        {sources.length === 0 ? <p className="text-sm text-muted-foreground">No sources yet. Add a page, like a script or a brief, for the agent to work from.</p> : null}
        {sources.map((s) => (
          <FileRow
            key={s.path}
            icon={fileIconOf(s.path)}
            title={s.title}
            detail={s.missing ? "Deleted or moved" : s.used_in > 0 ? (s.used_in === 1 ? "Used in 1 deliverable" : `Used in ${s.used_in} deliverables`) : "Page"}
            path={s.path}
            gone={s.missing}
            action={
              s.linked ? (
                <Tooltip>
                  <TooltipTrigger
                    render={
                      <button
                        type="button"
                        aria-label={`Take ${s.title} out of this topic`}
                        className={buttonClass("ghost", "icon-xs")}
                        onClick={() => api.unlinkSource(slug, s.path).then(reload, () => setError({ next: `${s.title} is still in this topic. Try again.`, reason: "" }))}
                      >
                        <X />
                      </button>
                    }
                  />
                  <TooltipContent>Take out of this topic (the file stays)</TooltipContent>
                </Tooltip>
              ) : undefined
            }
          />
        ))}
      </ListSection>
      <ListSection
        title="Latest conversation"
        action={
          <Button variant="ghost" size="xs" onClick={() => go({ view: "stream", filter: slug })}>
            Open full conversation <ArrowRight />
          </Button>
        }
      >
        {latest ? (
          <div className="flex flex-col gap-2 rounded-lg border p-3 text-body">
            <p className="self-end rounded-lg bg-muted px-3 py-1.5">{latest.text}</p>
            {latest.reply ? <p className="line-clamp-3 text-muted-foreground">{latest.reply}</p> : null}
          </div>
        ) : (
          <p className="text-sm text-muted-foreground">No questions about this topic yet.</p>
        )}
      </ListSection>
      <PagePicker open={picker} onOpenChange={setPicker} topic={slug} onLinked={reload} />
    </div>
  );
}
