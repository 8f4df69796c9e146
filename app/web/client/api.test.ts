import { afterEach, beforeEach, expect, test } from "vitest";
import { api, shell } from "./api";
import type { InvokeOptions, PageBridge } from "./bridge";

type Call = { command: string; payload: unknown; options?: InvokeOptions };
let calls: Call[];
let handlers: Map<string, (p: unknown) => void>;

beforeEach(() => {
  calls = [];
  handlers = new Map();
  const bridge: PageBridge = {
    invoke: async (command, payload, options) => {
      calls.push({ command, payload, ...(options ? { options } : {}) });
      return null;
    },
    listen: async (event, handler) => {
      handlers.set(event, (payload) => handler({ event, payload }));
      return () => handlers.delete(event);
    },
  };
  (globalThis as { window?: unknown }).window = { __LODEX__: bridge };
});

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

// The argument keys are the core's contract: a wrong or extra key is refused there.
test("each method sends its command with exactly the given keys", async () => {
  const cases: [() => Promise<unknown>, string, Record<string, unknown>][] = [
    [() => api.currentVault(), "current_vault", {}],
    [() => api.openVault("/v"), "open_vault", { path: "/v" }],
    [() => api.capture("t", "q3"), "capture", { text: "t", topic: "q3" }],
    [() => api.streamItems(), "stream_items", {}],
    [() => api.streamItems("2026-09"), "stream_items", { from: "2026-09" }],
    [() => api.harnessStatus(), "harness_status", {}],
    [() => api.harnessStatus("mistral"), "harness_status", { harness: "mistral" }],
    [() => api.vibeOpenRouter("k", ["m1"]), "vibe_openrouter", { key: "k", models: ["m1"] }],
    [() => api.vibeLocal("http://127.0.0.1:8080", "m"), "vibe_local", { endpoint: "http://127.0.0.1:8080", model: "m" }],
    [() => api.setModel(null), "set_model", { model: null }],
    [() => api.setTopics("N", ["a"]), "set_topics", { id: "N", topics: ["a"] }],
    [() => api.editNote("N", "t", "b"), "edit_note", { id: "N", text: "t", base: "b" }],
    [() => api.editDoc("p", "b", "o"), "edit_doc", { path: "p", body: "b", base: "o" }],
    [() => api.createPage("Title"), "create_page", { title: "Title" }],
    [() => api.linkPage("q3", "sources/a.md"), "link_page", { topic: "q3", path: "sources/a.md" }],
    [() => api.unlinkSource("q3", "sources/a.md"), "unlink_source", { topic: "q3", path: "sources/a.md" }],
    [() => api.ask("hi"), "ask", { text: "hi" }],
    [() => api.ask("hi", "q3"), "ask", { text: "hi", topic: "q3" }],
    [() => api.undoTurn("T"), "undo_turn", { turn: "T" }],
    [() => api.exportArtifact("artifacts/a.html"), "export_artifact", { path: "artifacts/a.html" }],
    [() => api.exportArtifactScene("artifacts/a.html", { slides: [] }), "export_artifact_scene", { path: "artifacts/a.html", scene: { slides: [] } }],
    [() => api.exportDoc("d.md", "pdf"), "export_doc", { path: "d.md", format: "pdf" }],
    [() => api.setBrandField("primary_color", "#fff", ""), "set_brand_field", { key: "primary_color", value: "#fff", base: "" }],
    [() => api.setPixabayApiKey(null), "set_pixabay_api_key", { key: null }],
    [() => api.topicDetail("q3"), "topic_detail", { slug: "q3" }],
    [() => shell.setWindowTitle("lodex"), "plugin:window|set_title", { label: "main", value: "lodex" }],
    [
      () => shell.chooseFolder(),
      "plugin:dialog|open",
      { options: { directory: true, multiple: false, title: "Choose a folder for your vault" } },
    ],
  ];
  for (const [run, command, args] of cases) {
    calls = [];
    await run();
    expect(calls, command).toEqual([{ command, payload: args }]);
  }
});

// The core's command catalogue, by name.
const coreCommands = [
  "current_vault", "open_vault", "topics", "capture", "edit_note", "edit_doc", "set_page_title", "set_brand_field",
  "ask", "cancel_turn", "busy_turn", "undo_turn", "restart_session", "harness_status", "harnesses",
  "current_harness", "set_harness", "models", "set_model", "sign_in", "cancel_sign_in", "vibe_openrouter",
  "vibe_local", "stream_items", "clear_old_conversations", "set_topics", "delete_note", "topics_overview",
  "topic_detail", "all_files", "read_doc", "open_doc", "create_page", "link_page", "unlink_source", "delete_file",
  "add_attachment", "read_artifact", "artifact_meta", "export_artifact", "prepare_artifact_capture",
  "export_artifact_scene", "export_doc", "exports_of", "query_record", "stale_queries", "rerun_query",
  "set_up_brand", "brand_templates", "installed_fonts", "get_settings", "set_pixabay_api_key", "open_url",
];

test("the client covers every command of the core", async () => {
  const seen = new Set<string>();
  const noArgs = (m: unknown) => (m as (...a: unknown[]) => Promise<unknown>)("x", "y", "z");
  for (const [name, method] of Object.entries(api)) {
    if (name === "onStream" || name === "onVaultChanged") continue;
    calls = [];
    await (name === "addAttachment" ? api.addAttachment(new File([new Uint8Array([1])], "a.png", { type: "image/png" })) : noArgs(method));
    for (const c of calls) seen.add(c.command);
  }
  expect([...seen].sort()).toEqual([...coreCommands].sort());
});

test("an attachment goes as raw bytes with its stored name in the header", async () => {
  await api.addAttachment(new File([new Uint8Array([137, 80])], "Chart (v2).PNG", { type: "image/png" }));
  expect(calls).toHaveLength(1);
  const [call] = calls;
  expect(call!.command).toBe("add_attachment");
  expect(call!.payload).toEqual(new Uint8Array([137, 80]));
  expect(call!.options).toEqual({ headers: { name: "chart-v2.png" } });
});

test("events reach the subscribers and unsubscribing stops them", async () => {
  const streamed: unknown[] = [];
  const changed: string[][] = [];
  const offStream = await api.onStream((e) => streamed.push(e));
  const offChanged = await api.onVaultChanged((p) => changed.push(p));
  handlers.get("stream")!({ kind: "busy", turn: "T" });
  handlers.get("vault-changed")!({ paths: ["topics/"] });
  expect(streamed).toEqual([{ kind: "busy", turn: "T" }]);
  expect(changed).toEqual([["topics/"]]);
  offStream();
  offChanged();
  expect(handlers.size).toBe(0);
});
