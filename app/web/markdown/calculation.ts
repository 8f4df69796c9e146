// How a logged query's result is shown around a cited cell.
import type { JsonValue, QueryRecord, QuerySource } from "../client/types";

export const WINDOW_ROWS = 20;

export function rowWindow(row: number, logged: number): { start: number; end: number } {
  const start = Math.max(0, row - WINDOW_ROWS);
  return { start, end: Math.min(logged, start + WINDOW_ROWS) };
}

export function formatCell(v: JsonValue, locale?: string): string {
  if (v === null) return "";
  if (typeof v === "number") {
    return Number.isInteger(v) ? v.toLocaleString(locale) : v.toLocaleString(locale, { maximumFractionDigits: 4 });
  }
  return typeof v === "string" ? v : JSON.stringify(v);
}

function sourceText(s: QuerySource): string {
  return `${s.path} (${s.hash.slice(0, 7)})`;
}

export function resultLine(record: QueryRecord, row: number, locale?: string): string {
  const logged = record.rows.length;
  let line = record.row_count === 1 ? "1 row" : `${record.row_count} rows`;
  if (record.truncated) line += " (first 200 kept)";
  if (logged > WINDOW_ROWS) {
    const w = rowWindow(row, logged);
    line += `, showing ${w.start + 1}–${w.end}`;
  }
  const sources = record.sources.map(sourceText);
  line += ` · from ${sources.length ? sources.join(", ") : "no table"}`;
  const ran = new Date(record.ts);
  line += ` · run ${Number.isNaN(ran.getTime()) ? record.ts : ran.toLocaleString(locale)}`;
  return line;
}
