// The files exported from a document, with what happened since each was written.
import { Check, ExternalLink, FileDown, LoaderCircle } from "lucide-react";
import { useState } from "react";
import { api } from "../client/api";
import { ErrorLine } from "../client/ErrorLine";
import type { ErrorNotice } from "../client/errors";
import type { ExportInfo } from "../client/types";
import type { DocExports } from "./useDocExports";

export const OPEN_FAILED = "Couldn’t open it in another app. Open it from the vault folder instead.";

export function ExportRow({ info, recent }: { info: ExportInfo; recent: boolean }) {
  const [failed, setFailed] = useState(false);
  return (
    <li>
      <button
        type="button"
        title={`Open ${info.path}`}
        onClick={() =>
          api.openDoc(info.path).then(
            () => setFailed(false),
            () => setFailed(true),
          )
        }
        className="flex h-8 w-full items-center gap-2 rounded-md px-2 text-left text-sm hover:bg-muted/50"
      >
        <FileDown aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />
        <span className="min-w-0 flex-1 truncate font-mono text-xs">{info.path}</span>
        {recent ? (
          <span role="status" className="flex items-center gap-1 text-xs text-success">
            <Check className="size-3" /> Exported
          </span>
        ) : (
          <>
            {info.out_of_date ? <span className="text-xs text-warn">Out of date</span> : null}
            {info.edited ? <span className="text-xs text-muted-foreground">Changed in another app</span> : null}
          </>
        )}
        <ExternalLink aria-hidden="true" className="size-3.5 shrink-0 text-muted-foreground" />
      </button>
      {failed ? (
        <p role="alert" className="px-2 text-xs text-destructive">
          {OPEN_FAILED}
        </p>
      ) : null}
    </li>
  );
}

export interface ExportListProps {
  exports: ExportInfo[];
  notes: string[];
  error: ErrorNotice | null;
  running: string | null;
  recent: string | null;
}

export function ExportList({ exports, notes, error, running, recent }: ExportListProps) {
  if (exports.length === 0 && notes.length === 0 && !error && !running) return null;
  return (
    <div data-slot="export-list" className="flex flex-col gap-1">
      {running ? (
        <p role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
          <LoaderCircle className="size-4 motion-safe:animate-spin" /> {running}
        </p>
      ) : null}
      <ErrorLine notice={error} />
      {exports.length ? (
        <ul className="flex flex-col">
          {exports.map((e) => (
            <ExportRow key={e.path} info={e} recent={e.path === recent} />
          ))}
        </ul>
      ) : null}
      {notes.length ? (
        <ul className="list-disc pl-5 text-xs text-muted-foreground">
          {notes.map((n) => (
            <li key={n}>{n}</li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

// The list of a document whose exports `useDocExports` keeps.
export function DocExportList({ exports }: { exports: DocExports }) {
  return <ExportList exports={exports.exports} notes={exports.notes} error={exports.error} running={exports.runningLabel} recent={exports.recent} />;
}
