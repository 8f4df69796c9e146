// One turn of the agent: its trace, its texts, the text still streaming in, the files it
// produced, how it ended and the offer to undo it.
import {
  CircleCheck,
  CircleSlash,
  FilePen,
  FileSearch,
  Hash,
  LoaderCircle,
  Search,
  Sparkles,
  Table,
  Terminal,
  TriangleAlert,
  Undo2,
} from "lucide-react";
import { memo, useEffect, useState } from "react";
import type { ChangeRecord } from "../client/refresh";
import type { ActivityEntry } from "../client/types";
import { ArtifactCard } from "../documents/ArtifactCard";
import { DocCard } from "../documents/DocCard";
import { CalculationPanel } from "../markdown/CalculationPanel";
import type { Cite } from "../markdown/citations";
import { FileChip } from "../markdown/FileChip";
import { MarkdownView } from "../markdown/MarkdownView";
import { CopyButton } from "../ui/CopyButton";
import { cn } from "../ui/cn";
import { Message, MessageContent, MessageFooter } from "../ui/Message";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import type { TurnGroup } from "./timeline";
import {
  changesTooltip,
  elapsedText,
  failureText,
  producedFiles,
  segments,
  summaryText,
  type ToolIcon,
  toolIcon,
  workingText,
} from "./turn";

const ICONS: Record<ToolIcon, typeof Hash> = {
  "file-pen": FilePen,
  "file-search": FileSearch,
  search: Search,
  terminal: Terminal,
  hash: Hash,
  table: Table,
  check: CircleCheck,
};

export interface TurnViewProps {
  group: TurnGroup;
  live: string | null;
  running: boolean;
  canUndo: boolean;
  onUndo: (turn: string) => void;
  refused?: string[];
  version: ChangeRecord;
}

function TraceLine({ entry }: { entry: ActivityEntry }) {
  const Icon = ICONS[toolIcon(entry.tool)];
  return (
    <li
      data-slot="trace-line"
      className={cn("flex items-start gap-2 text-xs", entry.subagent && "pl-4 opacity-70")}
    >
      <Icon aria-hidden="true" className="mt-0.5 size-3.5 shrink-0 text-muted-foreground" />
      <span className="min-w-0 break-all">{entry.label}</span>
    </li>
  );
}

// The clock starts when the line is first drawn and redraws every second.
function WorkingLine({ text }: { text: string }) {
  const [started] = useState(() => Date.now());
  const [now, setNow] = useState(started);
  useEffect(() => {
    const id = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(id);
  }, []);
  const elapsed = elapsedText((now - started) / 1000);
  return (
    <li data-slot="working-line" className="flex items-center gap-2 text-xs">
      <LoaderCircle aria-hidden="true" className="size-3.5 shrink-0 text-muted-foreground motion-safe:animate-spin" />
      <span className="text-shimmer">{text}</span>
      {elapsed ? <span className="text-muted-foreground tabular-nums">{elapsed}</span> : null}
    </li>
  );
}

export const TurnView = memo(function TurnView({ group, live, running, canUndo, onUndo, refused, version }: TurnViewProps) {
  const [cite, setCite] = useState<Cite | null>(null);
  const showLive = running && live !== null && live !== "";
  const working = running && !showLive;
  const segs = segments(group.parts, working);
  const end = group.end;
  const files = producedFiles(end);
  const undone = group.undos.some((u) => u.undone);
  const texts = group.parts.flatMap((p) => (p.kind === "agent" ? [p.text] : []));
  const lastTrace = segs.length - 1;

  return (
    <Message data-slot="turn" data-turn={group.turn} data-running={running || undefined}>
      <MessageContent className="w-full">
        <div className="flex items-center gap-2 text-sm font-medium">
          <Sparkles aria-hidden="true" className={cn("size-4 text-brand", running && "animate-twinkle")} />
          The agent
        </div>
        {segs.map((s, i) =>
          s.kind === "trace" ? (
            <ul key={i} data-slot="trace" className="flex flex-col gap-1 border-l pl-3 font-mono">
              {s.lines.map((line, j) => (
                <TraceLine key={j} entry={line} />
              ))}
              {working && i === lastTrace ? (
                <WorkingLine key={`w${i}`} text={workingText(group.turn, s.lines.at(-1))} />
              ) : null}
            </ul>
          ) : (
            <MarkdownView key={i} text={s.entry.text} onCite={setCite} />
          ),
        )}
        {showLive ? (
          <div data-slot="live-text" className="live-cursor">
            <MarkdownView text={live} />
          </div>
        ) : null}
        {cite ? <CalculationPanel key={`${cite.id}:${cite.row}:${cite.col}`} cite={cite} onClose={() => setCite(null)} /> : null}
        {end ? (
          <>
            {files.docs.map((p) => (
              <DocCard key={p} path={p} refreshKey={version} />
            ))}
            {files.artifacts.map((p) => (
              <ArtifactCard key={p} path={p} version={version} />
            ))}
            {files.others.length > 0 ? (
              <div className="flex flex-col gap-2">
                {files.others.map((p) => (
                  <FileChip key={p} path={p} />
                ))}
              </div>
            ) : null}
            {end.outcome === "failed" ? (
              <div className="rounded-lg bg-destructive/10 px-3 py-2 text-sm whitespace-pre-line text-destructive">
                {failureText(end.message)}
              </div>
            ) : null}
            <MessageFooter className="flex-wrap px-0" data-slot="turn-footer">
              <Tooltip>
                <TooltipTrigger
                  render={
                    <span data-slot="turn-summary" className="inline-flex items-center gap-1.5">
                      {end.outcome === "completed" ? (
                        <CircleCheck aria-hidden="true" className="size-3.5" />
                      ) : end.outcome === "cancelled" ? (
                        <CircleSlash aria-hidden="true" className="size-3.5" />
                      ) : (
                        <TriangleAlert aria-hidden="true" className="size-3.5 text-destructive" />
                      )}
                      {summaryText(end)}
                    </span>
                  }
                />
                {end.changes.length > 0 ? (
                  <TooltipContent className="whitespace-pre-line">{changesTooltip(end)}</TooltipContent>
                ) : null}
              </Tooltip>
              {texts.length > 0 ? <CopyButton text={texts.join("\n\n")} className="text-brand" /> : null}
              {canUndo && end.changes.length > 0 && !undone ? (
                <button
                  type="button"
                  onClick={() => onUndo(group.turn)}
                  className="inline-flex items-center gap-1 text-brand underline-offset-4 hover:underline"
                >
                  <Undo2 aria-hidden="true" className="size-3.5" />
                  Undo
                </button>
              ) : null}
              {undone ? <span>Undone. Your files are back the way they were.</span> : null}
              {refused && refused.length > 0 && !undone ? (
                <span role="status" className="text-warn">
                  Can’t undo yet: {refused.join(", ")} changed since. Undo the newer request first.
                </span>
              ) : null}
            </MessageFooter>
          </>
        ) : null}
      </MessageContent>
    </Message>
  );
});
