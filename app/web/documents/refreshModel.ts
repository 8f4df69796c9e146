// The cited numbers worked out again: what each was, what it is now, and what changed shape.
import type { JsonValue, QueryRecord, QueryResult } from "../client/types";
import { formatCell } from "../markdown/calculation";
import type { Cite } from "../markdown/citations";

export interface Rerun {
  was: QueryRecord | null;
  now: QueryResult | null;
  error: string | null;
}

export function distinctIds(cites: readonly Cite[]): string[] {
  const out: string[] = [];
  for (const c of cites) if (!out.includes(c.id)) out.push(c.id);
  return out;
}

function cell(rows: JsonValue[][] | undefined, row: number, col: number): JsonValue | undefined {
  const r = rows?.[row - 1];
  return r && col >= 1 && col <= r.length ? r[col - 1] : undefined;
}

export interface RefreshRow {
  label: string;
  id: string;
  was: string;
  now: string;
  changed: boolean;
}

export function refreshRow(cite: Cite, rerun: Rerun | undefined): RefreshRow {
  const before = cell(rerun?.was?.rows, cite.row, cite.col);
  const was = before === undefined ? "" : formatCell(before);
  let now: string;
  if (!rerun) now = "…";
  else if (rerun.error !== null || !rerun.now) now = "can’t run";
  else {
    const after = cell(rerun.now.rows, cite.row, cite.col);
    now = after === undefined ? "no such row now" : formatCell(after);
  }
  return { label: cite.label || cite.value, id: cite.id, was, now, changed: now !== "…" && now !== was };
}

export function rowCountLine(id: string, rerun: Rerun): string | null {
  if (!rerun.now || !rerun.was || rerun.now.row_count === rerun.was.row_count) return null;
  const n = rerun.now.row_count;
  return `${id} gives ${n === 1 ? "1 row" : `${n} rows`} now and ${rerun.was.row_count} before, so a cited row may have moved. Check it with Show calculation.`;
}
