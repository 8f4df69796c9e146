// The exports of one document, kept outside React: its list of exported files and one export
// at a time. An export's result belongs to the document it was started for, so it is dropped
// only when the view shows another document or goes away; a refresh of the list leaves it.
import { api } from "../client/api";
import { type ErrorNotice, toNotice } from "../client/errors";
import { type AliveGuard, aliveGuard } from "../client/refresh";
import type { ExportInfo, ExportSummary } from "../client/types";
import type { ExportFormat } from "./exportFormats";

export interface ExportsState {
  exports: ExportInfo[];
  running: ExportFormat | null;
  recent: string | null;
  notes: string[];
  error: ErrorNotice | null;
}

export interface ExportsClient {
  exportsOf(path: string): Promise<ExportInfo[]>;
  exportDoc(path: string, format: ExportFormat): Promise<ExportSummary>;
}

export const RECENT_MS = 3000;

const EMPTY: ExportsState = { exports: [], running: null, recent: null, notes: [], error: null };

export class ExportsTracker {
  private state: ExportsState = EMPTY;
  private readonly listeners = new Set<() => void>();
  private path: string | null = null;
  // Lives while the view shows `path`: export results and the "just exported" timer.
  private shown: AliveGuard = aliveGuard();
  // Lives until the next refresh: only the newest list is kept.
  private listing: AliveGuard = aliveGuard();
  private busy = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly client: ExportsClient = api) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly snapshot = (): ExportsState => this.state;

  private set(change: Partial<ExportsState>): void {
    this.state = { ...this.state, ...change };
    for (const l of this.listeners) l();
  }

  // The view shows `path` (or nothing); a different path starts afresh. An export still
  // running was dropped with the guard, so none runs now.
  open(path: string | null): void {
    this.shown.cancel();
    this.shown = aliveGuard();
    this.busy = false;
    if (path !== this.path) {
      this.path = path;
      this.stopTimer();
      this.set(EMPTY);
    } else if (this.state.running) this.set({ running: null });
  }

  // The view goes away, or is about to show another path.
  close(): void {
    this.shown.cancel();
    this.listing.cancel();
    this.stopTimer();
  }

  refresh(): void {
    this.listing.cancel();
    this.listing = aliveGuard();
    if (this.path) this.list(this.path, this.listing);
    else this.set({ exports: [] });
  }

  private list(path: string, guard: AliveGuard): void {
    this.client.exportsOf(path).then(
      guard.wrap((exports: ExportInfo[]) => this.set({ exports })),
      guard.wrap(() => this.set({ exports: [] })),
    );
  }

  private stopTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  readonly exportAs = (format: ExportFormat): void => {
    const path = this.path;
    if (!path || this.busy) return;
    this.busy = true;
    const shown = this.shown;
    this.set({ running: format, error: null });
    this.client.exportDoc(path, format).then(
      shown.wrap((result: ExportSummary) => {
        this.set({ notes: result.notes ?? [], recent: result.path });
        this.stopTimer();
        this.timer = setTimeout(shown.wrap(() => this.set({ recent: null })), RECENT_MS);
        this.refresh();
      }),
      shown.wrap((failure: unknown) => this.set({ error: toNotice("Couldn’t export it.", () => this.exportAs(format))(failure) })),
    ).finally(
      shown.wrap(() => {
        this.busy = false;
        this.set({ running: null });
      }),
    );
  };
}
