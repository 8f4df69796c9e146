// The exports of one document for a view: its list of exported files and one export at a time.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { ErrorNotice } from "../client/errors";
import type { ExportInfo } from "../client/types";
import { type ExportFormat, FORMAT_LABELS } from "./exportFormats";
import { ExportsTracker } from "./exportsTracker";

export interface DocExports {
  exports: ExportInfo[];
  running: ExportFormat | null;
  runningLabel: string | null;
  recent: string | null;
  notes: string[];
  error: ErrorNotice | null;
  exportAs: (format: ExportFormat) => void;
}

export function useDocExports(path: string | null, refresh: unknown): DocExports {
  const [tracker] = useState(() => new ExportsTracker());
  const state = useSyncExternalStore(tracker.subscribe, tracker.snapshot);

  useEffect(() => {
    tracker.open(path);
    return () => tracker.close();
  }, [tracker, path]);

  useEffect(() => tracker.refresh(), [tracker, path, refresh]);

  const { running } = state;
  return { ...state, runningLabel: running ? `Exporting to ${FORMAT_LABELS[running]}…` : null, exportAs: tracker.exportAs };
}
