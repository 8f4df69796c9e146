// The topics overview that the sidebar and the place views share, and the change record
// that tells views when the vault changed.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../client/api";
import { type ErrorNotice, toNotice } from "../client/errors";
import { type ChangeRecord, pathsTouch } from "../client/refresh";
import { useStreamEvents, useVaultChanged } from "../client/subscribe";
import type { TopicRow } from "../client/types";

const OVERVIEW_PREFIXES = ["topics/", "deliverables/", "artifacts/", "sources/"];

export interface TopicsOverviewState {
  overview: { topics: TopicRow[] } | null;
  error: ErrorNotice | null;
  change: ChangeRecord;
}

export function useTopicsOverview(): TopicsOverviewState {
  const [overview, setOverview] = useState<{ topics: TopicRow[] } | null>(null);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [change, setChange] = useState<ChangeRecord>({ n: 0, paths: null });
  const alive = useRef(true);

  const load = useCallback(() => {
    api.topicsOverview().then(
      (o) => {
        if (!alive.current) return;
        setOverview(o);
        setError(null);
      },
      (e) => {
        if (alive.current) setError(toNotice("Couldn’t load your topics.", () => load())(e));
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  useVaultChanged((paths) => {
    setChange((c) => ({ n: c.n + 1, paths: paths.length > 0 ? paths : null }));
    if (pathsTouch(paths, OVERVIEW_PREFIXES)) load();
  });

  useStreamEvents((e) => {
    if (e.kind === "entry" && (e.entry.kind === "turn_end" || e.entry.kind === "undo")) {
      setChange((c) => ({ n: c.n + 1, paths: null }));
      load();
    }
  });

  return { overview, error, change };
}
