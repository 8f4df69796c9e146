import { describe, expect, it } from "vitest";
import type { StreamEntry } from "../client/types";
import { appendEntry, buildTimeline, clearedText, filingLine, mergePage, sameGroup, visibleItems } from "./timeline";

const note = (id: string, topics: string[]): StreamEntry => ({ kind: "note", id, created: id, text: id, topics, filed_by: "user" });
const req = (turn: string, topics: string[]): StreamEntry => ({ kind: "request", id: turn, turn, created: "t", text: "x", topics });
const act = (turn: string, ts: string): StreamEntry => ({ kind: "activity", turn, ts, tool: "Read", label: "Read a" });
const end = (turn: string): StreamEntry => ({ kind: "turn_end", turn, ts: "e", outcome: "completed", changes: [], cost_usd: null });

describe("timeline", () => {
  it("groups a turn in place of its first entry and shows a request without a turn as a note", () => {
    const entries: StreamEntry[] = [
      act("t1", "1"),
      note("n1", ["a"]),
      req("t2", ["b"]),
      act("t1", "2"),
      end("t1"),
      { kind: "request", id: "r", created: "c", text: "old", topics: [] },
      { kind: "undo", turn: "t2", ts: "u", undone: true, conflicts: [] },
    ];
    const items = buildTimeline(entries);
    expect(items.map((i) => `${i.kind}:${i.key}`)).toEqual(["turn:t1", "note:n1", "turn:t2", "note:r"]);
    const t1 = items[0]!;
    expect(t1.kind === "turn" && [t1.group.parts.length, !!t1.group.end, !!t1.group.request]).toEqual([2, true, false]);
    const t2 = items[2]!;
    expect(t2.kind === "turn" && t2.group.undos.length).toBe(1);
  });

  it("hides turns without their request unless running, and filters by topic", () => {
    const items = buildTimeline([
      act("t0", "1"),
      note("n1", ["a"]),
      note("n2", ["b"]),
      req("t1", ["a"]),
      req("t2", []),
      { kind: "cleared", ts: "c", before: "2026-09", count: 2 },
    ]);
    const keys = (filter: string | null, running: string | null) => visibleItems(items, filter, running).map((i) => i.key);
    expect(keys(null, null)).toEqual(["n1", "n2", "t1", "t2", "cleared::c"]);
    expect(keys(null, "t0")).toEqual(["t0", "n1", "n2", "t1", "t2", "cleared::c"]);
    expect(keys("a", null)).toEqual(["n1", "t1", "cleared::c"]);
  });

  it("tells a rebuilt group with the same entries from a changed one", () => {
    const entries = [req("t1", []), act("t1", "1"), note("n", ["a"])];
    const group = (list: StreamEntry[]) => {
      const item = buildTimeline(list)[0]!;
      if (item.kind !== "turn") throw new Error("no turn");
      return item.group;
    };
    expect(sameGroup(group(entries), group([...entries, note("m", ["b"])]))).toBe(true);
    expect(sameGroup(group(entries), group([...entries, act("t1", "2")]))).toBe(false);
    expect(sameGroup(group(entries), group([...entries, end("t1")]))).toBe(false);
  });

  it("keeps one copy of an entry and puts entries that arrived while a page loaded after it", () => {
    const a = note("a", ["x"]);
    const b = act("t", "1");
    expect(appendEntry([a, b], { ...b })).toHaveLength(2);
    expect(mergePage([a], [b, a, b]).map((e) => e.kind)).toEqual(["note", "activity"]);
  });

  it("words the cleared and filing lines", () => {
    expect(clearedText(0, "2026-09")).toBe("No conversations from before September to clear.");
    expect(clearedText(1, "2026-09")).toBe("Cleared 1 conversation from before September.");
    expect(clearedText(3, "2026-01")).toBe("Cleared 3 conversations from before January.");
    expect(filingLine(["a", "b"], "agent")).toBe("The agent tucked this into #a, #b.");
    expect(filingLine(["a"], "user")).toBe("Filed under #a.");
    expect(filingLine(["a"], "mention")).toBe("Added to #a.");
    expect(filingLine([], "user")).toBeNull();
  });
});
