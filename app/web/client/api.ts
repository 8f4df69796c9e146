// The command client: one method per core command, each sending exactly the argument
// keys the command reads. Arguments the caller leaves out are not sent.
import { invoke, listen } from "./bridge";
import type {
  AppSettings,
  ArtifactMeta,
  BrandSetup,
  DocView,
  ExportInfo,
  ExportSummary,
  HarnessId,
  HarnessInfo,
  HarnessStatus,
  ItemRef,
  Models,
  Note,
  NoteEntry,
  QueryRecord,
  QueryResult,
  RequestEntry,
  SlideScene,
  StreamPage,
  TopicDetail,
  TopicRow,
  TopicSummary,
  UiEvent,
  VaultChanged,
  LaunchVault,
  VaultInfo,
} from "./types";
import { uploadFileName } from "./slug";

export function argsOf(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(command, argsOf(args));
}

export const api = {
  currentVault: () => call<VaultInfo | null>("current_vault"),
  openVault: (path: string) => call<VaultInfo>("open_vault", { path }),
  capture: (text: string, topic: string) => call<NoteEntry>("capture", { text, topic }),
  streamItems: (from?: string | null) => call<StreamPage>("stream_items", { from }),
  clearOldConversations: () => call<null>("clear_old_conversations"),
  topics: () => call<TopicSummary[]>("topics"),
  harnessStatus: (harness?: HarnessId) => call<HarnessStatus>("harness_status", { harness }),
  harnesses: () => call<HarnessInfo[]>("harnesses"),
  currentHarness: () => call<HarnessInfo>("current_harness"),
  setHarness: (harness: HarnessId) => call<HarnessStatus>("set_harness", { harness }),
  signIn: () => call<null>("sign_in"),
  cancelSignIn: () => call<null>("cancel_sign_in"),
  vibeOpenRouter: (key: string, models: string[]) => call<HarnessStatus>("vibe_openrouter", { key, models }),
  vibeLocal: (endpoint: string, model: string) => call<HarnessStatus>("vibe_local", { endpoint, model }),
  models: () => call<Models>("models"),
  setModel: (model: string | null) => call<null>("set_model", { model }),
  setTopics: (id: string, topics: string[]) => call<NoteEntry>("set_topics", { id, topics }),
  editNote: (id: string, text: string, base: string) => call<Note>("edit_note", { id, text, base }),
  editDoc: (path: string, body: string, base: string) => call<null>("edit_doc", { path, body, base }),
  createPage: (title: string, topic?: string | null) => call<string>("create_page", { title, topic }),
  linkPage: (topic: string, path: string) => call<null>("link_page", { topic, path }),
  setPageTitle: (path: string, title: string) => call<null>("set_page_title", { path, title }),
  addAttachment: async (file: Blob & { name: string; type: string }) => {
    const bytes = new Uint8Array(await file.arrayBuffer());
    return invoke<string>("add_attachment", bytes, { headers: { name: uploadFileName(file.name, file.type) } });
  },
  deleteNote: (id: string) => call<null>("delete_note", { id }),
  deleteFile: (path: string) => call<null>("delete_file", { path }),
  unlinkSource: (topic: string, path: string) => call<null>("unlink_source", { topic, path }),
  ask: (text: string, topic?: string | null) => call<RequestEntry>("ask", { text, topic }),
  cancelTurn: () => call<null>("cancel_turn"),
  restartSession: () => call<null>("restart_session"),
  undoTurn: (turn: string) => call<string[]>("undo_turn", { turn }),
  busyTurn: () => call<string | null>("busy_turn"),
  readDoc: (path: string) => call<DocView>("read_doc", { path }),
  readArtifact: (path: string) => call<string>("read_artifact", { path }),
  artifactMeta: (path: string) => call<ArtifactMeta | null>("artifact_meta", { path }),
  exportArtifact: (path: string, format?: "html" | "pptx") => call<ExportSummary>("export_artifact", { path, format }),
  prepareArtifactCapture: (path: string) => call<string>("prepare_artifact_capture", { path }),
  exportArtifactScene: (path: string, scene: SlideScene) => call<ExportSummary>("export_artifact_scene", { path, scene }),
  queryRecord: (id: string) => call<QueryRecord | null>("query_record", { id }),
  staleQueries: (path: string) => call<string[]>("stale_queries", { path }),
  rerunQuery: (id: string) => call<QueryResult>("rerun_query", { id }),
  openDoc: (path: string) => call<null>("open_doc", { path }),
  openUrl: (url: string) => call<null>("open_url", { url }),
  exportDoc: (path: string, format: "docx" | "pdf" | "xlsx" | "pptx") => call<ExportSummary>("export_doc", { path, format }),
  exportsOf: (path: string) => call<ExportInfo[]>("exports_of", { path }),
  setUpBrand: () => call<BrandSetup>("set_up_brand"),
  setBrandField: (key: string, value: string, base: string) => call<null>("set_brand_field", { key, value, base }),
  brandTemplates: () => call<string[]>("brand_templates"),
  installedFonts: () => call<string[]>("installed_fonts"),
  getSettings: () => call<AppSettings>("get_settings"),
  setPixabayApiKey: (key: string | null) => call<AppSettings>("set_pixabay_api_key", { key }),
  topicsOverview: () => call<{ topics: TopicRow[] }>("topics_overview"),
  topicDetail: (slug: string) => call<TopicDetail | null>("topic_detail", { slug }),
  allFiles: () => call<ItemRef[]>("all_files"),

  onVaultChanged: (callback: (paths: string[]) => void) =>
    listen<VaultChanged>("vault-changed", (p) => callback(Array.isArray(p?.paths) ? p.paths : [])),
  onStream: (callback: (event: UiEvent) => void) => listen<UiEvent>("stream", callback),
};

export type Api = typeof api;

// Shell operations the page uses directly.
export const shell = {
  chooseFolder: () =>
    invoke<string | null>("plugin:dialog|open", {
      options: { directory: true, multiple: false, title: "Choose a folder for your vault" },
    }),
  setWindowTitle: (value: string) => invoke<null>("plugin:window|set_title", { label: "main", value }),
  // The vault the launch named, once the window opened or refused it (null when none was named).
  launchVault: () => invoke<LaunchVault | null>("launch_vault"),
};

// A later launch's vault, handed to the running window.
export const LAUNCH_EVENT = "launch-vault";
