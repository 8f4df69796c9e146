import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ExportInfo, ExportSummary } from "../client/types";
import { type ExportsClient, ExportsTracker, RECENT_MS } from "./exportsTracker";

interface Pending<T> {
  resolve(value: T): void;
  reject(reason: unknown): void;
}

// A client whose answers the test gives, one call at a time.
function fakeClient() {
  const exports: Pending<ExportInfo[]>[] = [];
  const runs: Pending<ExportSummary>[] = [];
  const client: ExportsClient = {
    exportsOf: () => new Promise((resolve, reject) => exports.push({ resolve, reject })),
    exportDoc: () => new Promise((resolve, reject) => runs.push({ resolve, reject })),
  };
  return { client, exports, runs };
}

const row = (path: string): ExportInfo => ({ path, out_of_date: false, edited: false });
const settle = () => new Promise((r) => setTimeout(r, 0));
const PATH = "deliverables/q3.md";

describe("ExportsTracker", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());

  test("a refresh while an export runs keeps its result", async () => {
    const outcomes = [
      {
        name: "exported",
        finish: (f: ReturnType<typeof fakeClient>) => f.runs[0]!.resolve({ path: "exports/q3.docx", notes: ["The logo was left out."] }),
        want: { recent: "exports/q3.docx", notes: ["The logo was left out."], error: null },
      },
      {
        name: "failed",
        finish: (f: ReturnType<typeof fakeClient>) => f.runs[0]!.reject("LibreOffice is missing."),
        want: { recent: null, notes: [], error: { next: "Couldn’t export it.", reason: "LibreOffice is missing." } },
      },
    ];
    for (const o of outcomes) {
      const f = fakeClient();
      const t = new ExportsTracker(f.client);
      t.open(PATH);
      t.refresh();
      t.exportAs("docx");
      expect(t.snapshot().running, o.name).toBe("docx");
      // The page's own autosave, an agent turn or a write under exports/ arrives meanwhile.
      t.refresh();
      f.exports[1]!.resolve([row("exports/old.pdf")]);
      o.finish(f);
      await settle();
      const s = t.snapshot();
      expect({ recent: s.recent, notes: s.notes, error: s.error && { next: s.error.next, reason: s.error.reason } }, o.name).toEqual(o.want);
      expect(s.running, o.name).toBeNull();
    }
  });

  test("the just-exported mark lasts its time, and the list is read again", async () => {
    const f = fakeClient();
    const t = new ExportsTracker(f.client);
    t.open(PATH);
    t.exportAs("pdf");
    t.exportAs("docx");
    expect(f.runs).toHaveLength(1);
    f.runs[0]!.resolve({ path: "exports/q3.pdf", notes: [] });
    await settle();
    expect(f.exports).toHaveLength(1);
    f.exports[0]!.resolve([row("exports/q3.pdf")]);
    await settle();
    expect(t.snapshot()).toMatchObject({ recent: "exports/q3.pdf", exports: [row("exports/q3.pdf")] });
    vi.advanceTimersByTime(RECENT_MS);
    expect(t.snapshot().recent).toBeNull();
  });

  test("a result is dropped when the view shows another path or goes away", async () => {
    for (const leave of ["another path", "closed"] as const) {
      const f = fakeClient();
      const t = new ExportsTracker(f.client);
      t.open(PATH);
      t.exportAs("docx");
      t.close();
      if (leave === "another path") t.open("deliverables/other.md");
      f.runs[0]!.resolve({ path: "exports/q3.docx", notes: ["A note."] });
      await settle();
      expect(t.snapshot(), leave).toMatchObject({ recent: null, notes: [] });
      if (leave === "another path") {
        t.exportAs("pdf");
        expect(f.runs, leave).toHaveLength(2);
      }
    }
  });

  test("only the newest list is kept", async () => {
    const f = fakeClient();
    const t = new ExportsTracker(f.client);
    t.open(PATH);
    t.refresh();
    t.refresh();
    f.exports[1]!.resolve([row("exports/new.docx")]);
    f.exports[0]!.resolve([row("exports/old.docx")]);
    await settle();
    expect(t.snapshot().exports).toEqual([row("exports/new.docx")]);
  });
});
