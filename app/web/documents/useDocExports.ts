// The exports of one document: its list of exported files and one export at a time.
import { useEffect, useRef, useState } from "react";
import { api } from "../client/api";
import { type ErrorNotice, toNotice } from "../client/errors";
import { aliveGuard } from "../client/refresh";
import type { ExportInfo } from "../client/types";
import { type ExportFormat, FORMAT_LABELS } from "./exportFormats";

export interface DocExports {
  exports: ExportInfo[];
  running: ExportFormat | null;
  runningLabel: string | null;
  recent: string | null;
  notes: string[];
  error: ErrorNotice | null;
  exportAs: (format: ExportFormat) => void;
}

export const RECENT_MS = 3000;

export function useDocExports(path: string | null, refresh: unknown): DocExports {
  const [exports, setExports] = useState<ExportInfo[]>([]);
  const [running, setRunning] = useState<ExportFormat | null>(null);
  const [recent, setRecent] = useState<string | null>(null);
  const [notes, setNotes] = useState<string[]>([]);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const busy = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const guard = useRef(aliveGuard());

  const list = (p: string) => {
    const g = guard.current;
    api.exportsOf(p).then(
      g.wrap((l: ExportInfo[]) => setExports(l)),
      g.wrap(() => setExports([])),
    );
  };

  useEffect(() => {
    guard.current = aliveGuard();
    if (path) list(path);
    else setExports([]);
    return () => guard.current.cancel();
  }, [path, refresh]);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const exportAs = (format: ExportFormat) => {
    if (!path || busy.current) return;
    busy.current = true;
    setRunning(format);
    setError(null);
    const g = guard.current;
    api.exportDoc(path, format).then(
      g.wrap((result: { notes: string[]; path: string }) => {
        setNotes(result.notes ?? []);
        setRecent(result.path);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setRecent(null), RECENT_MS);
        list(path);
      }),
      g.wrap((failure: unknown) => setError(toNotice("Couldn’t export it.", () => exportAs(format))(failure))),
    ).finally(() => {
      busy.current = false;
      setRunning(null);
    });
  };

  return { exports, running, runningLabel: running ? `Exporting to ${FORMAT_LABELS[running]}…` : null, recent, notes, error, exportAs };
}
