// The demo's in-memory state and the read-only views built from it.
import { fileName } from "../client/paths";
import type {
  HarnessId,
  HarnessStatus,
  ItemRef,
  Note,
  NoteEntry,
  StreamEntry,
  TopicDetail,
  TopicRow,
  TopicSummary,
  VaultInfo,
} from "../client/types";
import {
  DELIVERABLE,
  DELIVERABLE_BODY,
  DELIVERABLE_CREATED,
  DELIVERABLE_TITLE,
  HIRING_LAST_ACTIVITY,
  KNOWN_TOPICS,
  SAMPLE_CSV,
  SAMPLE_EXPORT,
  BRAND_FIELDS,
} from "./sample";

export interface DemoPage {
  topic: string;
  title: string;
  body: string;
  deleted: boolean;
}

export interface DemoExport {
  path: string;
  out_of_date: boolean;
  edited: boolean;
}

export interface DemoState {
  vault: VaultInfo | null;
  current: HarnessId;
  statuses: Record<HarnessId, HarnessStatus>;
  log: StreamEntry[];
  running: string | null;
  deliverableExists: boolean;
  deliverableBody: string;
  turnCounter: number;
  model: string | null;
  pixabayKey: string | null;
  pages: Map<string, DemoPage>;
  exports: Map<string, DemoExport[]>;
  attachments: Map<string, string>;
  signInCancel: (() => void) | null;
  sampleExportDeleted: boolean;
  brand: Record<string, string>;
}

export function newState(vault: VaultInfo | null, current: HarnessId, statuses: Record<HarnessId, HarnessStatus>, log: StreamEntry[]): DemoState {
  return {
    vault,
    current,
    statuses,
    log,
    running: null,
    deliverableExists: true,
    deliverableBody: DELIVERABLE_BODY,
    turnCounter: 0,
    model: null,
    pixabayKey: null,
    pages: new Map(),
    exports: new Map(),
    attachments: new Map(),
    signInCancel: null,
    sampleExportDeleted: false,
    brand: { ...BRAND_FIELDS },
  };
}

export function entryTime(e: StreamEntry): string {
  if (e.kind === "note") return e.created ?? "";
  if (e.kind === "request") return e.created;
  return e.ts;
}

export function monthOf(time: string): string {
  return time.slice(0, 7);
}

export function notes(state: DemoState): NoteEntry[] {
  return state.log.filter((e): e is NoteEntry => e.kind === "note");
}

export function asNote(n: NoteEntry): Note {
  return { id: n.id, created: n.created, text: n.text, topics: [...n.topics], filed_by: n.filed_by, edited: n.edited ?? null };
}

function usedTopics(state: DemoState): string[] {
  const out: string[] = [];
  for (const n of notes(state)) for (const t of n.topics) if (!out.includes(t)) out.push(t);
  return out;
}

export function topicSummaries(state: DemoState): TopicSummary[] {
  const slugs = [...usedTopics(state)];
  if (!slugs.includes("hiring")) slugs.push("hiring");
  return slugs.map((slug) => ({
    slug,
    name: null,
    summary: null,
    items: notes(state).filter((n) => n.topics.includes(slug)).length,
  }));
}

function deliverableInTopic(state: DemoState, slug: string): boolean {
  return state.deliverableExists && slug === "q3-reporting";
}

export function topicRow(state: DemoState, slug: string): TopicRow {
  const known = KNOWN_TOPICS.find((t) => t.slug === slug);
  const topicNotes = notes(state).filter((n) => n.topics.includes(slug));
  const times = topicNotes.map((n) => n.created ?? "").filter(Boolean);
  const hasDeliverable = deliverableInTopic(state, slug);
  if (hasDeliverable) times.push(DELIVERABLE_CREATED);
  let last: string | null = times.length > 0 ? times.sort().at(-1)! : null;
  if (slug === "hiring") last = HIRING_LAST_ACTIVITY;
  return {
    slug,
    name: known?.name ?? slug.replace(/-/g, " "),
    summary: known?.summary ?? null,
    items: topicNotes.length + (hasDeliverable ? 1 : 0),
    deliverables: hasDeliverable ? 1 : 0,
    last_activity: last,
  };
}

export function topicsOverview(state: DemoState): TopicRow[] {
  const slugs = KNOWN_TOPICS.map((t) => t.slug);
  for (const s of usedTopics(state)) if (!slugs.includes(s)) slugs.push(s);
  const rows = slugs.map((s) => topicRow(state, s));
  // Newest first; topics without activity last, keeping their order.
  return rows
    .map((row, i) => ({ row, i }))
    .sort((a, b) => {
      const x = a.row.last_activity;
      const y = b.row.last_activity;
      if (x && y && x !== y) return x < y ? 1 : -1;
      if (x && !y) return -1;
      if (!x && y) return 1;
      return a.i - b.i;
    })
    .map(({ row }) => row);
}

export function deliverableRef(): ItemRef {
  return {
    path: DELIVERABLE,
    kind: "deliverable",
    title: DELIVERABLE_TITLE,
    created: DELIVERABLE_CREATED,
    topics: ["q3-reporting"],
    filed_by: null,
  };
}

export function topicDetail(state: DemoState, slug: string): TopicDetail | null {
  const row = topicsOverview(state).find((r) => r.slug === slug);
  if (!row) return null;
  const topicNotes = notes(state)
    .filter((n) => n.topics.includes(slug))
    .sort((a, b) => ((a.created ?? "") < (b.created ?? "") ? 1 : -1))
    .map(asNote);
  const sources: TopicDetail["sources"] = [];
  if (deliverableInTopic(state, slug))
    sources.push({ path: SAMPLE_CSV, title: "kpis_q3.csv", used_in: 1, linked: false, missing: false });
  for (const [path, page] of state.pages)
    if (page.topic === slug)
      sources.push({ path, title: page.deleted ? fileName(path) : page.title, used_in: 0, linked: true, missing: page.deleted });
  const requests = state.log.filter((e) => e.kind === "request" && e.topics.includes(slug));
  const newest = requests.sort((a, b) => (entryTime(a) < entryTime(b) ? 1 : -1))[0];
  let latest: TopicDetail["latest"] = null;
  if (newest && newest.kind === "request") {
    const replies = state.log.filter((e) => e.kind === "agent" && e.turn === newest.turn);
    const last = replies.at(-1);
    latest = {
      text: newest.text,
      created: newest.created,
      turn: newest.turn ?? "",
      reply: last && last.kind === "agent" ? last.text : null,
    };
  }
  return {
    row,
    notes: topicNotes,
    deliverables: deliverableInTopic(state, slug) ? [deliverableRef()] : [],
    sources,
    latest,
  };
}

export function allFiles(state: DemoState): ItemRef[] {
  const item = (path: string, kind: string, title: string, topics: string[] = []): ItemRef => ({
    path,
    kind,
    title,
    created: null,
    topics,
    filed_by: null,
  });
  const out: ItemRef[] = [];
  if (state.deliverableExists) out.push(deliverableRef());
  if (!state.sampleExportDeleted) out.push(item(SAMPLE_EXPORT, "export", fileName(SAMPLE_EXPORT)));
  out.push(item("brand/brand.md", "file", "brand.md"));
  out.push(item(SAMPLE_CSV, "source", "kpis_q3.csv"));
  for (const [path, page] of state.pages)
    if (!page.deleted) out.push(item(path, "source", page.title, page.topic ? [page.topic] : []));
  return out.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}
