// The Stream's entry list and the timeline drawn from it: notes, turn groups and the
// cleared line, in the order their first entry arrived.
import { entryKey } from "../client/topics";
import type {
  ActivityEntry,
  AgentEntry,
  ClearedEntry,
  NoteEntry,
  RequestEntry,
  StreamEntry,
  TurnEndEntry,
  UndoEntry,
} from "../client/types";

export interface TurnGroup {
  turn: string;
  request?: RequestEntry;
  parts: (AgentEntry | ActivityEntry)[];
  end?: TurnEndEntry;
  undos: UndoEntry[];
}

export type TimelineItem =
  | { kind: "note"; key: string; entry: NoteEntry | RequestEntry }
  | { kind: "turn"; key: string; group: TurnGroup }
  | { kind: "cleared"; key: string; entry: ClearedEntry };

function turnOf(e: StreamEntry): string | null {
  switch (e.kind) {
    case "request":
      return e.turn ?? null;
    case "agent":
    case "activity":
    case "turn_end":
    case "undo":
      return e.turn;
    default:
      return null;
  }
}

export function buildTimeline(entries: readonly StreamEntry[]): TimelineItem[] {
  const items: TimelineItem[] = [];
  const groups = new Map<string, TurnGroup>();
  for (const e of entries) {
    if (e.kind === "note") {
      items.push({ kind: "note", key: e.id, entry: e });
      continue;
    }
    if (e.kind === "cleared") {
      items.push({ kind: "cleared", key: entryKey(e), entry: e });
      continue;
    }
    const turn = turnOf(e);
    if (turn === null) {
      // A request without a turn is shown as a note.
      if (e.kind === "request") items.push({ kind: "note", key: e.id, entry: e });
      continue;
    }
    let group = groups.get(turn);
    if (!group) {
      group = { turn, parts: [], undos: [] };
      groups.set(turn, group);
      items.push({ kind: "turn", key: turn, group });
    }
    switch (e.kind) {
      case "request":
        group.request = e;
        break;
      case "agent":
      case "activity":
        group.parts.push(e);
        break;
      case "turn_end":
        group.end = e;
        break;
      case "undo":
        group.undos.push(e);
        break;
    }
  }
  return items;
}

function topicsOf(item: TimelineItem): string[] {
  if (item.kind === "note") return item.entry.topics;
  if (item.kind === "turn") return item.group.request?.topics ?? [];
  return [];
}

// Turns whose request lies in a month not loaded stay hidden unless they run; a filter keeps
// the notes and turns of its topic and every cleared line.
export function visibleItems(items: readonly TimelineItem[], filter: string | null, running: string | null): TimelineItem[] {
  return items.filter((item) => {
    if (item.kind === "turn" && !item.group.request && item.group.turn !== running) return false;
    if (!filter || item.kind === "cleared") return true;
    return topicsOf(item).includes(filter);
  });
}

export function hasKey(list: readonly StreamEntry[], key: string): boolean {
  return list.some((e) => entryKey(e) === key);
}

export function appendEntry(list: readonly StreamEntry[], entry: StreamEntry): StreamEntry[] {
  return hasKey(list, entryKey(entry)) ? [...list] : [...list, entry];
}

export function replaceEntry(list: readonly StreamEntry[], entry: StreamEntry): StreamEntry[] {
  const key = entryKey(entry);
  return list.map((e) => (entryKey(e) === key ? entry : e));
}

// A month's reply holds the whole timeline from that month on; entries that arrived by event
// while it loaded follow it unless the reply has them already.
export function mergePage(page: readonly StreamEntry[], arrivedSince: readonly StreamEntry[]): StreamEntry[] {
  const keys = new Set(page.map(entryKey));
  const out = [...page];
  for (const e of arrivedSince) {
    const k = entryKey(e);
    if (keys.has(k)) continue;
    keys.add(k);
    out.push(e);
  }
  return out;
}

export function greeting(hour: number): string {
  if (hour < 5) return "Burning the midnight oil";
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

export function clearedText(count: number, before: string): string {
  const [y, m] = before.split("-").map(Number);
  const month =
    y && m ? new Date(y, m - 1, 1).toLocaleDateString(undefined, { month: "long" }) : before;
  if (count === 0) return `No conversations from before ${month} to clear.`;
  return `Cleared ${count} ${count === 1 ? "conversation" : "conversations"} from before ${month}.`;
}

export function filingLine(topics: readonly string[], filedBy: string | null): string | null {
  if (topics.length === 0) return null;
  const list = topics.map((t) => `#${t}`).join(", ");
  if (filedBy === "agent") return `The agent tucked this into ${list}.`;
  if (filedBy === "user") return `Filed under ${list}.`;
  return `Added to ${list}.`;
}

export function outcomeAnnouncement(outcome: TurnEndEntry["outcome"] | null): string {
  switch (outcome) {
    case "completed":
      return "Reply from the agent ready";
    case "cancelled":
      return "Request cancelled";
    case "failed":
      return "Request failed";
    default:
      return "";
  }
}

// Groups are rebuilt on every change of the list; entries themselves are never changed, so a
// group is the same when it holds the same entries.
export function sameGroup(a: TurnGroup, b: TurnGroup): boolean {
  const sameList = <T>(x: readonly T[], y: readonly T[]) => x.length === y.length && x.every((e, i) => e === y[i]);
  return a.turn === b.turn && a.request === b.request && a.end === b.end && sameList(a.parts, b.parts) && sameList(a.undos, b.undos);
}
