// Answers every command from the in-memory sample vault, pushes events like the core and
// plays a whole agent turn with fixed timings.
import { fileName } from "../client/paths";
import { hashtags } from "../client/topics";
import type {
  ActivityEntry,
  DocView,
  HarnessId,
  HarnessStatus,
  NoteEntry,
  RequestEntry,
  StreamEntry,
  TurnEndEntry,
  UiEvent,
} from "../client/types";
import { type DemoParams, initialStatus } from "./params";
import {
  ARTIFACT_HTML,
  ARTIFACT_TITLE,

  DELIVERABLE,
  DELIVERABLE_TITLE,
  DEMO_HOME,
  DEMO_VAULT_ID,
  FIRM,
  INSTALLED_FONTS,
  NEW_VAULT_PATH,
  QUERIES,
  REPLY_TEXT,
  SAMPLE_CSV,
  SAMPLE_EXPORT,
  SECOND_VAULT_ID,
  CLAUDE_ACCOUNT_METHOD,
  DELIVERABLE_FRONTMATTER,
  seedLog,
} from "./sample";
import {
  allFiles,
  asNote,
  type DemoState,
  entryTime,
  monthOf,
  newState,
  notes,
  topicDetail,
  topicSummaries,
  topicsOverview,
} from "./state";

export type Args = Record<string, unknown>;
export type Emit = (event: string, payload: unknown) => void;

// A failed command rejects with a plain sentence.
class Refusal {
  constructor(readonly text: string) {}
}

function fail(text: string): never {
  throw new Refusal(text);
}

// A command's text arguments: empty, or null for the optional ones, when missing or not text.
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const strOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const now = (): string => new Date().toISOString();
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const wait = (ms: number, fn: () => void) => setTimeout(fn, ms);

export const CHANGE_DELAY_MS = 300;

export class PreviewBackend {
  readonly state: DemoState;
  private readonly params: DemoParams;
  private readonly emit: Emit;
  private turnTimers: ReturnType<typeof setTimeout>[] = [];

  constructor(params: DemoParams, emit: Emit) {
    this.params = params;
    this.emit = emit;
    const vault = params.empty ? null : { root: `${DEMO_HOME}/${FIRM}`, name: FIRM, vault_id: DEMO_VAULT_ID };
    this.state = newState(
      vault,
      params.harness,
      { claude: initialStatus("claude", params.claude), mistral: initialStatus("mistral", params.vibe) },
      seedLog(),
    );
  }

  // The address an image gets: attachments added in the demo live behind in-page objects.
  fileSrc = (path: string): string => this.state.attachments.get(path) ?? path;

  async invoke(command: string, payload: unknown, headers: Record<string, string> = {}): Promise<unknown> {
    try {
      const args = (payload && typeof payload === "object" && !(payload instanceof Uint8Array) ? payload : {}) as Args;
      const answer = await this.handle(command, args, payload instanceof Uint8Array ? payload : null, headers);
      // Answers are copies, as if they had crossed the bridge as JSON.
      return answer === undefined ? null : structuredClone(answer);
    } catch (e) {
      if (e instanceof Refusal) throw e.text;
      throw e instanceof Error ? e.message : String(e);
    }
  }

  private stream(event: UiEvent): void {
    if (event.kind === "entry") this.state.log.push(event.entry);
    this.emit("stream", event);
  }

  private changed(paths: string[]): void {
    wait(CHANGE_DELAY_MS, () => this.emit("vault-changed", { paths }));
  }

  private status(id: HarnessId): HarnessStatus {
    return structuredClone(this.state.statuses[id]);
  }

  private findNote(id: unknown): NoteEntry | undefined {
    return notes(this.state).find((n) => n.id === id);
  }

  private async handle(command: string, a: Args, raw: Uint8Array | null, _headers: Record<string, string>): Promise<unknown> {
    const s = this.state;
    switch (command) {
      case "current_vault":
        return s.vault;
      case "open_vault": {
        const path = str(a.path);
        s.vault = { root: path, name: path.split("/").filter(Boolean).pop() ?? "", vault_id: SECOND_VAULT_ID };
        return s.vault;
      }
      case "capture": {
        const tag = hashtags("#" + str(a.topic).trim().replace(/^#/, ""))[0];
        if (!tag) fail("Pick a topic for this note.");
        const t = now();
        const note: NoteEntry = { kind: "note", id: t, created: t, text: str(a.text).trim(), topics: [tag], filed_by: "user" };
        s.log.push(note);
        this.changed([`topics/${tag}.md`]);
        return note;
      }
      case "set_topics": {
        const note = this.findNote(a.id) ?? fail("note not found");
        const topics = (Array.isArray(a.topics) ? a.topics : []).map((t) => str(t).replace(/^#/, "").toLowerCase());
        if (topics.length === 0) fail("invalid note: a note needs a topic");
        note.topics = topics;
        note.filed_by = "user";
        return structuredClone(note);
      }
      case "edit_note": {
        const note = this.findNote(a.id) ?? fail("unknown document: note");
        if (note.text.trim() !== str(a.base).trim()) fail("changed since it was opened: note");
        const text = str(a.text).trim();
        if (text !== note.text) {
          note.text = text;
          note.edited = now();
        }
        this.changed(["topics/"]);
        return asNote(note);
      }
      case "delete_note": {
        const note = this.findNote(a.id) ?? fail("unknown document: note");
        s.log.splice(s.log.indexOf(note), 1);
        this.changed(["topics/"]);
        return null;
      }
      case "clear_old_conversations":
        return this.clearOld();
      case "stream_items":
        return this.streamItems(strOrNull(a.from));
      case "topics":
        return topicSummaries(s);
      case "harness_status": {
        await sleep(400);
        const id = a.harness === "claude" || a.harness === "mistral" ? a.harness : s.current;
        return this.status(id);
      }
      case "harnesses":
        return [
          { id: "claude", name: "Claude" },
          { id: "mistral", name: "Mistral" },
        ];
      case "current_harness":
        return { id: s.current, name: s.current === "claude" ? "Claude" : "Mistral" };
      case "set_harness":
        s.current = a.harness === "mistral" ? "mistral" : "claude";
        return this.status(s.current);
      case "vibe_openrouter":
        return this.vibeReady("provider:openrouter");
      case "vibe_local":
        return this.vibeReady("local:llamacpp");
      case "sign_in":
        return this.signIn();
      case "cancel_sign_in":
        s.signInCancel?.();
        return null;
      case "models":
        return s.current === "claude"
          ? {
              choices: [
                { id: "opus", name: "Opus" },
                { id: "sonnet", name: "Sonnet" },
                { id: "haiku", name: "Haiku" },
              ],
              selected: s.model,
              default: null,
              has_default: true,
            }
          : {
              choices: [
                { id: "mistralai/devstral-2512:free", name: "Devstral" },
                { id: "qwen/qwen3-coder:free", name: "Qwen" },
              ],
              selected: s.model,
              default: null,
              has_default: false,
            };
      case "set_model":
        s.model = strOrNull(a.model);
        return null;
      case "ask":
        return this.ask(str(a.text), strOrNull(a.topic));
      case "cancel_turn":
        if (s.running) this.endTurn("cancelled");
        return null;
      case "undo_turn":
        if (this.params.refuse) return [DELIVERABLE];
        s.deliverableExists = false;
        this.stream({ kind: "entry", entry: { kind: "undo", turn: str(a.turn), ts: now(), undone: true, conflicts: [] } });
        return [];
      case "busy_turn":
        return s.running;
      case "create_page":
        return this.createPage(str(a.title), str(a.topic));
      case "set_page_title": {
        const path = str(a.path);
        const page = s.pages.get(path) ?? fail(`unknown document: ${path}`);
        const title = str(a.title).trim();
        if (!title) fail("invalid note: A page needs a title.");
        page.title = title;
        this.changed([path]);
        return null;
      }
      case "delete_file":
        return this.deleteFile(str(a.path));
      case "link_page": {
        const path = str(a.path);
        const page = s.pages.get(path);
        if (!page || page.deleted) fail(`unknown document: ${path}`);
        page.topic = str(a.topic);
        this.changed([path]);
        return null;
      }
      case "unlink_source": {
        const path = str(a.path);
        const page = s.pages.get(path);
        if (page?.deleted) s.pages.delete(path);
        else if (page) page.topic = "";
        this.changed([`topics/${str(a.topic)}.md`]);
        return null;
      }
      case "add_attachment": {
        const bytes = raw ?? new Uint8Array();
        const n = s.attachments.size + 1;
        const png = bytes[0] === 137;
        const path = `attachments/file-${n}.${png ? "png" : "pdf"}`;
        const blob = new Blob([bytes.slice().buffer], { type: png ? "image/png" : "application/pdf" });
        s.attachments.set(path, URL.createObjectURL(blob));
        return path;
      }
      case "read_artifact":
      case "prepare_artifact_capture":
        if (!str(a.path).startsWith("artifacts/")) fail("not an artifact");
        return ARTIFACT_HTML;
      case "artifact_meta":
        return { title: ARTIFACT_TITLE, topics: ["q3-reporting"], sources: [SAMPLE_CSV] };
      case "export_artifact":
        return this.exportOf(str(a.path), typeof a.format === "string" && a.format ? a.format : "html");
      case "export_artifact_scene":
        return this.exportOf(str(a.path), "pptx");
      case "export_doc":
        return this.exportOf(str(a.path), str(a.format));
      case "exports_of":
        return structuredClone(s.exports.get(str(a.path)) ?? []);
      case "read_doc":
        return this.readDoc(str(a.path));
      case "edit_doc":
        return this.editDoc(str(a.path), str(a.body), str(a.base));
      case "query_record":
        return structuredClone(QUERIES.find((q) => q.id === a.id) ?? null);
      case "stale_queries":
        return this.params.stale ? ["Q1"] : [];
      case "rerun_query": {
        const q = QUERIES.find((r) => r.id === a.id) ?? fail(`${str(a.id)} isn't in the query log`);
        const rows = structuredClone(q.rows);
        const emea = rows.find((r) => r[0] === "EMEA");
        if (emea) emea[2] = 1310000;
        return { columns: [...q.columns], rows, row_count: q.row_count, truncated: false, sources: structuredClone(q.sources) };
      }
      case "open_doc":
        return null;
      case "open_url":
        window.open(str(a.url), "_blank", "noopener,noreferrer");
        return null;
      case "set_brand_field": {
        const key = str(a.key);
        if ((s.brand[key] ?? "") !== str(a.base)) fail("changed since it was opened: brand/brand.md");
        const value = str(a.value);
        if (value) s.brand[key] = value;
        else delete s.brand[key];
        this.changed(["brand/brand.md"]);
        return null;
      }
      case "brand_templates":
        return [];
      case "installed_fonts":
        return [...INSTALLED_FONTS];
      case "set_up_brand":
        return {
          created: true,
          template: "brand/templates/halden-moss.potx",
          imported: ["primary_color", "heading_font", "body_font", "logo"],
        };
      case "get_settings":
        return this.settings();
      case "set_pixabay_api_key": {
        const key = str(a.key).trim();
        s.pixabayKey = key || null;
        return this.settings();
      }
      case "topics_overview":
        return { topics: topicsOverview(s) };
      case "topic_detail":
        return topicDetail(s, str(a.slug));
      case "all_files":
        return allFiles(s);
      case "plugin:dialog|open":
        return NEW_VAULT_PATH;
      default:
        return null;
    }
  }

  private settings() {
    const key = this.state.pixabayKey;
    return { pixabay_configured: key !== null, pixabay_key_hint: key ? `••••${key.slice(-4)}` : null };
  }

  private vibeReady(method: string): HarnessStatus {
    const st = this.state.statuses.mistral;
    st.auth = { logged_in: true, auth_method: method, subscription_type: null };
    st.problem = null;
    return this.status("mistral");
  }

  private async signIn(): Promise<null> {
    const s = this.state;
    const outcome = await new Promise<"done" | "cancelled">((resolve) => {
      const timer = setTimeout(() => resolve("done"), 3000);
      s.signInCancel = () => {
        clearTimeout(timer);
        resolve("cancelled");
      };
    });
    s.signInCancel = null;
    if (outcome === "cancelled") fail("cancelled");
    if (this.params.signinFails) fail("sign-in didn’t finish");
    const st = s.statuses[s.current];
    st.auth =
      s.current === "mistral"
        ? { logged_in: true, auth_method: "mistral_api_key", subscription_type: null }
        : { logged_in: true, auth_method: CLAUDE_ACCOUNT_METHOD, subscription_type: "max" };
    st.problem = null;
    return null;
  }

  private streamItems(from: string | null) {
    const log = this.state.log;
    const months = [...new Set(log.map((e) => monthOf(entryTime(e))))].sort();
    const page = from ?? months.at(-1) ?? monthOf(now());
    const older = months.filter((m) => m < page).at(-1) ?? null;
    return {
      entries: structuredClone(log.filter((e) => monthOf(entryTime(e)) >= page)),
      from: page,
      older,
    };
  }

  private clearOld(): null {
    const s = this.state;
    const d = new Date();
    const cut = new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() - 1, 1));
    const before = cut.toISOString().slice(0, 7);
    const cutText = cut.toISOString();
    let count = 0;
    s.log = s.log.filter((e) => {
      if (e.kind === "note" || entryTime(e) >= cutText) return true;
      if (e.kind === "request") count++;
      return false;
    });
    const entry: StreamEntry = { kind: "cleared", ts: now(), before, count };
    if (count > 0) {
      s.log.push(entry);
      this.changed([".vault/stream/"]);
    }
    // The UI hears about the clearing even when nothing was old enough.
    wait(CHANGE_DELAY_MS, () => this.emit("stream", { kind: "entry", entry }));
    return null;
  }

  private ask(text: string, topic: string | null): RequestEntry {
    const s = this.state;
    if (s.running) fail("a request is still running");
    s.turnCounter += 1;
    const turn = `turn-${s.turnCounter}`;
    const entry: RequestEntry = { kind: "request", id: turn, turn, created: now(), text, topics: topic ? [topic] : [] };
    s.log.push(entry);
    s.running = turn;
    this.turnTimers = [setTimeout(() => this.playTurn(turn), 50)];
    return structuredClone(entry);
  }

  private playTurn(turn: string): void {
    const s = this.state;
    const model =
      s.current === "mistral" ? (s.model ?? "mistralai/devstral-2512:free") : `claude-${s.model ?? "opus"}-5-5`;
    this.emit("stream", { kind: "busy", turn });
    this.emit("stream", { kind: "model", model });
    const at = (ms: number, fn: () => void) => this.turnTimers.push(setTimeout(fn, ms));
    const activity = (tool: string, label: string) => {
      const entry: ActivityEntry = { kind: "activity", turn, ts: now(), tool, label };
      this.stream({ kind: "entry", entry });
    };
    at(300, () => activity("mcp__vault__set_turn_topics", "Tuned in to #q3-reporting"));
    at(500, () => activity("Read", "Read topics/q3-reporting.md"));
    at(800, () => activity("mcp__vault__query_table", "Used query_table"));
    at(1100, () => {
      s.deliverableExists = true;
      activity("Write", `Wrote ${DELIVERABLE}`);
    });
    const words = REPLY_TEXT.split(" ");
    words.forEach((word, i) => {
      const text = i < words.length - 1 ? `${word} ` : word;
      at(1500 + 60 * i, () => this.emit("stream", { kind: "delta", turn, text }));
    });
    const replyAt = 1500 + 60 * words.length + 200;
    at(replyAt, () => this.stream({ kind: "entry", entry: { kind: "agent", turn, ts: now(), text: REPLY_TEXT } }));
    at(replyAt + 100, () => this.endTurn("completed"));
  }

  private endTurn(outcome: TurnEndEntry["outcome"]): void {
    const s = this.state;
    const turn = s.running;
    if (!turn) return;
    this.turnTimers.forEach((t) => clearTimeout(t));
    this.turnTimers = [];
    const entry: TurnEndEntry = {
      kind: "turn_end",
      turn,
      ts: now(),
      outcome,
      message: null,
      changes: [{ path: DELIVERABLE, op: "create" }],
      cost_usd: null,
    };
    this.stream({ kind: "entry", entry });
    s.running = null;
    this.emit("stream", { kind: "busy", turn: null });
  }

  private createPage(rawTitle: string, topic: string): string {
    const s = this.state;
    const title = rawTitle.trim();
    if (!title) fail("invalid note: A page needs a title.");
    const slug = hashtags("#" + title.toLowerCase().replace(/\s+/g, "-"))[0] ?? "page";
    let path = `sources/${slug}.md`;
    for (let n = 2; s.pages.has(path); n++) path = `sources/${slug}-${n}.md`;
    s.pages.set(path, { topic, title, body: "", deleted: false });
    this.changed([path]);
    return path;
  }

  private deleteFile(path: string): null {
    const s = this.state;
    const page = s.pages.get(path);
    if (path === SAMPLE_EXPORT && !s.sampleExportDeleted) {
      s.sampleExportDeleted = true;
    } else if (path === DELIVERABLE && s.deliverableExists) {
      s.deliverableExists = false;
      this.changed([path]);
    } else if (page && !page.deleted) {
      page.deleted = true;
      this.changed([path]);
    } else {
      fail(`unknown document: ${path}`);
    }
    return null;
  }

  private exportOf(path: string, format: string) {
    const name = fileName(path).replace(/\.(html|md)$/, "");
    const out = `exports/${name}.${format}`;
    const list = (this.state.exports.get(path) ?? []).filter((e) => e.path !== out);
    this.state.exports.set(path, [{ path: out, out_of_date: false, edited: false }, ...list]);
    return { path: out, notes: [] };
  }

  private readDoc(path: string): DocView {
    const s = this.state;
    const missing: DocView = { path, exists: false, title: null, frontmatter: {}, body: "" };
    if (path === "brand/brand.md")
      return { path, exists: true, title: null, frontmatter: { ...s.brand }, body: "The brand for exports.\n" };
    const page = s.pages.get(path);
    if (page?.deleted) return missing;
    if (page)
      return {
        path,
        exists: true,
        title: page.title,
        frontmatter: { type: "source", topics: page.topic ? [page.topic] : [], title: page.title },
        body: page.body,
      };
    if (path === DELIVERABLE && s.deliverableExists)
      return { path, exists: true, title: DELIVERABLE_TITLE, frontmatter: structuredClone(DELIVERABLE_FRONTMATTER), body: s.deliverableBody };
    return missing;
  }

  private editDoc(path: string, body: string, base: string): null {
    const s = this.state;
    const page = s.pages.get(path);
    if (page && !page.deleted) {
      if (page.body.trim() !== base.trim()) fail(`changed since it was opened: ${path}`);
      page.body = `${body.trim()}\n`;
      this.changed([path]);
      return null;
    }
    if (path === DELIVERABLE) {
      if (!s.deliverableExists) fail("unknown document");
      if (s.deliverableBody.trim() !== base.trim()) fail(`changed since it was opened: ${path}`);
      s.deliverableBody = body;
      for (const e of s.exports.get(path) ?? []) e.out_of_date = true;
      this.changed([path]);
      return null;
    }
    fail("unknown document");
  }
}

