// Records the core answers with, as the page sees them (JSON keys as sent).

export type HarnessId = "claude" | "mistral";

export interface VaultInfo {
  root: string;
  name: string;
  vault_id: string;
}

export interface HarnessInfo {
  id: string;
  name: string;
}

export interface AuthStatus {
  logged_in: boolean;
  auth_method: string | null;
  subscription_type: string | null;
}

export type HarnessProblem = "not_found" | "too_old" | "not_signed_in";

export interface HarnessStatus {
  id: string;
  binary: string | null;
  version: string | null;
  min_version: string;
  auth: AuthStatus | null;
  problem: HarnessProblem | null;
}

export interface ModelChoice {
  id: string;
  name: string;
}

export interface Models {
  choices: ModelChoice[];
  selected: string | null;
  default: ModelChoice | null;
  has_default: boolean;
}

export interface FileChange {
  path: string;
  op: "create" | "modify" | "delete";
}

export interface NoteEntry {
  kind: "note";
  id: string;
  created: string | null;
  text: string;
  topics: string[];
  filed_by: "user" | "agent" | "mention";
  edited?: string;
}

export interface RequestEntry {
  kind: "request";
  id: string;
  created: string;
  text: string;
  turn?: string;
  topics: string[];
}

export interface AgentEntry {
  kind: "agent";
  turn: string;
  ts: string;
  text: string;
}

export interface ActivityEntry {
  kind: "activity";
  turn: string;
  ts: string;
  tool: string;
  label: string;
  subagent?: boolean;
}

export interface TurnEndEntry {
  kind: "turn_end";
  turn: string;
  ts: string;
  outcome: "completed" | "cancelled" | "failed";
  message?: string | null;
  changes: FileChange[];
  cost_usd: number | null;
  about?: string[];
}

export interface UndoEntry {
  kind: "undo";
  turn: string;
  ts: string;
  undone: boolean;
  conflicts: string[];
}

export interface ClearedEntry {
  kind: "cleared";
  ts: string;
  before: string;
  count: number;
}

export type StreamEntry =
  | NoteEntry
  | RequestEntry
  | AgentEntry
  | ActivityEntry
  | TurnEndEntry
  | UndoEntry
  | ClearedEntry;

export interface StreamPage {
  entries: StreamEntry[];
  from: string;
  older: string | null;
}

export type UiEvent =
  | { kind: "delta"; turn: string; text: string }
  | { kind: "entry"; entry: StreamEntry }
  | { kind: "busy"; turn: string | null }
  | { kind: "model"; model: string };

export interface VaultChanged {
  paths: string[];
}

export interface Note {
  id: string;
  created: string | null;
  text: string;
  topics: string[];
  filed_by: "user" | "agent" | "mention";
  edited: string | null;
}

export interface TopicSummary {
  slug: string;
  name: string | null;
  summary: string | null;
  items: number;
}

export interface TopicRow {
  slug: string;
  name: string;
  summary: string | null;
  items: number;
  deliverables: number;
  last_activity: string | null;
}

export interface ItemRef {
  path: string;
  kind: string;
  title: string;
  created: string | null;
  topics: string[];
  filed_by: string | null;
}

export interface SourceRef {
  path: string;
  title: string;
  used_in: number;
  linked: boolean;
  missing: boolean;
}

export interface Exchange {
  text: string;
  created: string;
  turn: string;
  reply: string | null;
}

export interface TopicDetail {
  row: TopicRow;
  notes: Note[];
  deliverables: ItemRef[];
  sources: SourceRef[];
  latest: Exchange | null;
}

export interface DocView {
  path: string;
  exists: boolean;
  title: string | null;
  frontmatter: Record<string, unknown>;
  body: string;
}

export interface ArtifactMeta {
  title: string | null;
  topics: string[];
  sources: string[];
}

export interface ExportSummary {
  notes: string[];
  path: string;
}

export interface ExportInfo {
  path: string;
  out_of_date: boolean;
  edited: boolean;
}

export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

// A file behind a query's tables, with the content hash it had when the query ran.
export interface QuerySource {
  table: string;
  path: string;
  hash: string;
  sheet?: string | null;
}

export interface QueryRecord {
  id: string;
  ts: string;
  sql: string;
  sources: QuerySource[];
  columns: string[];
  rows: JsonValue[][];
  row_count: number;
  truncated: boolean;
}

export interface QueryResult {
  columns: string[];
  rows: JsonValue[][];
  row_count: number;
  truncated: boolean;
  sources: QuerySource[];
}

export interface BrandSetup {
  created: boolean;
  template: string | null;
  imported: string[];
}

export interface AppSettings {
  pixabay_configured: boolean;
  pixabay_key_hint: string | null;
}

// The measured slide deck sent with `export_artifact_scene`; its structure is filled by
// the slide capture and passed to the core untouched.
export type SlideScene = { [key: string]: JsonValue };

// A vault named at launch: opened (`vault`), refused (`error`), or for the page to open.
export interface LaunchVault {
  path: string;
  vault: VaultInfo | null;
  error: string | null;
}
