// The page and the core agree on every record between them. The real core (lodex-dev cmd, the
// dispatcher the window uses) runs with the Claude Code stand-in as the agent through notes,
// two turns that write, edit and delete files and run a query, exports, undo and clearing; each
// answer and event it prints becomes a typed constant in a generated TypeScript file, typed as
// the page's client declares (`api.ts`: the `T` of each `call<T>("command")` and
// `listen<T>("event")`), and the TypeScript compiler checks the file against `client/types.ts`.
// A key renamed or added on either side, an op or kind the other side doesn't know, or a kind
// the page declares that the core never sent fails the check.
// usage: node contract_test.mjs <lodex-dev> <fake-claude> <out dir>
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const [lodexDev, fakeClaude] = process.argv.slice(2, 4).map((a) => a && path.resolve(a));
const outArg = process.argv[4];
if (!lodexDev || !fakeClaude) {
  console.error("usage: node contract_test.mjs <lodex-dev> <fake-claude> [out dir]");
  process.exit(2);
}
const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const out = path.resolve(outArg || path.join(os.tmpdir(), "lodex-contract"));
fs.mkdirSync(out, { recursive: true });
const home = fs.mkdtempSync(path.join(os.tmpdir(), "lodex-contract-"));
const vault = path.join(home, "Vault");
fs.mkdirSync(vault);

const deck = (title) =>
  `<!doctype html>\n<!--\n${title ? `title: ${title}\n` : ""}topics: [launch]\nsources: [sources/kpis.csv]\n-->\n` +
  `<html><head><meta charset="utf-8"><style>section{width:1280px;height:720px}</style></head>` +
  `<body><section><h1>Launch</h1><p>EMEA leads.</p></section></body></html>\n`;

// Turn one writes the files; turn two edits one, deletes one and runs a query.
const scenario = {
  turns: [
    {
      steps: [
        { mcp_call: { id: "toolu_1", server: "vault", tool: "set_turn_topics", arguments: { topics: ["Launch"] } } },
        { text: "Drafting the plan.", chunks: ["Drafting ", "the plan."] },
        { write_file: { id: "toolu_2", path: "deliverables/plan.md", content: "---\ntitle: Plan\ntopics: [launch]\n---\n# Plan\n\nShip it.\n" } },
        { write_file: { id: "toolu_3", path: "deliverables/old.md", content: "# Old\n" } },
        { write_file: { id: "toolu_4", path: "sources/kpis.csv", content: "region,amount\nEMEA,1.5\nAPAC,2\n" } },
        { write_file: { id: "toolu_5", path: "artifacts/deck.html", content: deck("Launch deck") } },
        { write_file: { id: "toolu_6", path: "artifacts/untitled.html", content: deck(null) } },
        { text: "The plan is in deliverables/plan.md." },
      ],
    },
    {
      steps: [
        { write_file: { id: "toolu_7", path: "deliverables/plan.md", content: "---\ntitle: Plan\ntopics: [launch]\n---\n# Plan\n\nShip it in March.\n" } },
        { delete_file: { id: "toolu_8", path: "deliverables/old.md" } },
        { mcp_call: { id: "toolu_9", server: "vault", tool: "query_table", arguments: { sql: "SELECT region, amount FROM kpis ORDER BY _row" } } },
        { text: "Revised; the old draft is gone." },
      ],
    },
  ],
};
fs.writeFileSync(path.join(home, "scenario.json"), JSON.stringify(scenario));
const claude = path.join(home, "claude");
fs.writeFileSync(claude, `#!/bin/sh\nexec '${fakeClaude}' --scenario '${path.join(home, "scenario.json")}' "$@"\n`, { mode: 0o755 });

// Every line the core prints, in order; replies are matched to the command that asked.
const lines = [];
const replies = [];
const waiters = [];
const core = spawn(lodexDev, ["cmd", "--data", path.join(home, "data")], {
  env: { HOME: home, PATH: "/usr/bin:/bin", TARNWICK_CLAUDE_BIN: claude, TARNWICK_VIBE_BIN: path.join(home, "none") },
  stdio: ["pipe", "pipe", "inherit"],
});
createInterface({ input: core.stdout }).on("line", (text) => {
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = { unparsed: text };
  }
  lines.push(json);
  if ("ok" in json || "err" in json) replies.push(json);
  for (const w of [...waiters]) w();
});
const exited = new Promise((resolve) => core.on("exit", (code, signal) => resolve({ code, signal })));

function waitFor(what, pred, ms = 30000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      waiters.splice(waiters.indexOf(check), 1);
      reject(new Error(`waited ${ms} ms for ${what}`));
    }, ms);
    const check = () => {
      const found = pred();
      if (found === undefined || found === false) return;
      clearTimeout(timer);
      waiters.splice(waiters.indexOf(check), 1);
      resolve(found);
    };
    waiters.push(check);
    check();
  });
}

// What the core answered each command, in order: {command, reply}.
const answered = [];
async function send(command, args = {}, extra = {}) {
  const before = replies.length;
  core.stdin.write(JSON.stringify({ cmd: command, args, ...extra }) + "\n");
  const reply = await waitFor(`the answer to ${command}`, () => replies[before]);
  answered.push({ command, reply });
  return reply;
}
async function ok(command, args = {}, extra = {}) {
  const reply = await send(command, args, extra);
  assert.ok("ok" in reply, `${command}: ${reply.err}`);
  return reply.ok;
}
const streamed = (pred) => lines.find((l) => l.event === "stream" && pred(l.payload));
const turnEnd = (turn) => () => streamed((p) => p.kind === "entry" && p.entry.kind === "turn_end" && p.entry.turn === turn);
const idleAfter = (turn) => () => {
  const end = lines.indexOf(turnEnd(turn)());
  return end >= 0 && lines.slice(end).some((l) => l.event === "stream" && l.payload.kind === "busy" && l.payload.turn === null);
};

let failed = false;
try {
  assert.equal(await ok("current_vault"), null);
  await ok("open_vault", { path: vault });
  await ok("current_vault");
  await ok("harnesses");
  await ok("current_harness");
  await ok("harness_status", {});
  await ok("set_harness", { harness: "claude" });
  await ok("models");
  await ok("set_model", { model: null });
  await ok("get_settings");
  await ok("set_pixabay_api_key", { key: "0123456789abcdef" });
  await ok("set_pixabay_api_key", { key: null });
  await ok("busy_turn");

  const note = await ok("capture", { text: "Call the printer about the launch", topic: "#Launch" });
  await ok("set_topics", { id: note.id, topics: ["launch", "ops"] });
  const edited = await ok("edit_note", { id: note.id, text: "Call the printer about the launch, twice", base: note.text });
  const gone = await ok("capture", { text: "A note to delete", topic: "ops" });
  await ok("delete_note", { id: gone.id });
  await ok("topics");

  // Turn one: writes.
  const first = await ok("ask", { text: "Draft the launch plan and deck", topic: "launch" });
  await waitFor("the first turn's end", idleAfter(first.turn));
  await ok("busy_turn");

  const plan = await ok("read_doc", { path: "deliverables/plan.md" });
  await ok("edit_doc", { path: "deliverables/plan.md", body: plan.body + "\nOwner: me.\n", base: plan.body });
  await ok("read_doc", { path: "deliverables/missing.md" });
  const page = await ok("create_page", { title: "Launch brief", topic: "launch" });
  await ok("set_page_title", { path: page, title: "The launch brief" });
  await ok("link_page", { topic: "ops", path: page });
  fs.writeFileSync(path.join(home, "logo.png"), Buffer.from("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a4a30000000049454e44ae426082", "hex"));
  const attachment = await ok("add_attachment", {}, { body_file: path.join(home, "logo.png"), headers: { name: "logo.png" } });
  await ok("delete_file", { path: attachment });

  // Turn two: edits, deletes, queries. The agent may be started again for it, so from now on
  // its scenario begins with this turn.
  fs.writeFileSync(path.join(home, "scenario.json"), JSON.stringify({ turns: scenario.turns.slice(1) }));
  const second = await ok("ask", { text: "Revise the plan and drop the old draft" });
  await waitFor("the second turn's end", idleAfter(second.turn));

  await ok("topics_overview");
  await ok("topic_detail", { slug: "launch" });
  assert.equal(await ok("topic_detail", { slug: "nothing-here" }), null);
  await ok("all_files");
  await ok("read_artifact", { path: "artifacts/deck.html" });
  await ok("artifact_meta", { path: "artifacts/deck.html" });
  await ok("artifact_meta", { path: "artifacts/untitled.html" });
  await ok("prepare_artifact_capture", { path: "artifacts/deck.html" });
  await ok("export_artifact", { path: "artifacts/deck.html", format: "html" });
  await ok("export_doc", { path: "deliverables/plan.md", format: "docx" });
  await ok("exports_of", { path: "deliverables/plan.md" });
  await ok("exports_of", { path: "artifacts/deck.html" });

  const queries = fs.readFileSync(path.join(vault, ".vault", "queries.jsonl"), "utf8").split("\n").filter(Boolean);
  const queryId = JSON.parse(queries.at(-1)).id;
  await ok("query_record", { id: queryId });
  assert.equal(await ok("query_record", { id: "Q999" }), null);
  await ok("rerun_query", { id: queryId });
  await ok("stale_queries", { path: "sources/kpis.csv" });

  await ok("set_up_brand");
  await ok("brand_templates");
  await ok("installed_fonts");
  await ok("set_brand_field", { key: "primary_color", value: "#123456", base: "" });

  await ok("unlink_source", { topic: "ops", path: page });
  assert.deepEqual(await ok("undo_turn", { turn: second.turn }), []);
  await waitFor("the undo entry", () => streamed((p) => p.kind === "entry" && p.entry.kind === "undo"));
  await ok("cancel_turn");

  // A month long past, cleared.
  fs.writeFileSync(path.join(vault, ".vault", "stream", "2020-01.jsonl"),
                   JSON.stringify({ kind: "note", id: "N-old", created: "2020-01-05T10:00:00.000Z", text: "Old", topics: [] }) + "\n");
  await ok("clear_old_conversations");
  await waitFor("the cleared entry", () => streamed((p) => p.kind === "entry" && p.entry.kind === "cleared"));
  await ok("stream_items", {});
  await ok("stream_items", { from: "2020-01" });
  await waitFor("a vault-changed event", () => lines.find((l) => l.event === "vault-changed"));
  assert.ok(edited);
} catch (e) {
  failed = true;
  console.log(`not ok - the scripted run of the core\n${e.stack || e}`);
}
core.stdin.end();
const end = await exited;
if (end.code !== 0) {
  failed = true;
  console.log(`not ok - lodex-dev cmd ended with ${end.code ?? end.signal}`);
}

// The page's declared type of each command's answer and each event's payload.
const apiSource = fs.readFileSync(path.join(webDir, "client", "api.ts"), "utf8");
const answerTypes = new Map([...apiSource.matchAll(/\b(?:call|invoke)<(.+?)>\("([\w:|]+)"/g)].map((m) => [m[2], m[1]]));
const eventTypes = new Map([...apiSource.matchAll(/\blisten<(.+?)>\("([\w-]+)"/g)].map((m) => [m[2], m[1]]));
const typesSource = fs.readFileSync(path.join(webDir, "client", "types.ts"), "utf8");
const exported = new Set([...typesSource.matchAll(/^export (?:interface|type) (\w+)/gm)].map((m) => m[1]));
const used = new Set();
for (const t of [...answerTypes.values(), ...eventTypes.values()])
  for (const [name] of t.matchAll(/\b[A-Z]\w*/g)) if (exported.has(name)) used.add(name);

const literal = (v) => JSON.stringify(v);
const body = [];
let n = 0;
const problems = [];
for (const { command, reply } of answered) {
  if (!("ok" in reply)) continue;
  if (!answerTypes.has(command)) {
    problems.push(`the page has no call for the command ${command}`);
    continue;
  }
  body.push(`// ${command}`, `export const answer${n++}: Answers[${literal(command)}] = ${literal(reply.ok)};`);
}
const seen = { entryKinds: new Set(), eventKinds: new Set(), ops: new Set() };
const sawEntry = (entry) => {
  if (!entry || typeof entry !== "object") return;
  seen.entryKinds.add(entry.kind);
  for (const c of entry.changes ?? []) seen.ops.add(c.op);
};
// Entries come as events, as the answers of capture, set_topics and ask, and in Stream pages.
for (const { command, reply } of answered) {
  if (!("ok" in reply)) continue;
  if (command === "stream_items") for (const e of reply.ok?.entries ?? []) sawEntry(e);
  else if (["capture", "set_topics", "ask"].includes(command)) sawEntry(reply.ok);
}
for (const line of lines) {
  if ("ok" in line || "err" in line) continue;
  if (typeof line.event !== "string" || !("payload" in line)) {
    problems.push(`the core printed a line that is neither an answer nor an event: ${literal(line)}`);
    continue;
  }
  if (!eventTypes.has(line.event)) {
    problems.push(`the page listens for no event ${line.event}`);
    continue;
  }
  const p = line.payload;
  if (line.event === "stream" && p && typeof p === "object") {
    seen.eventKinds.add(p.kind);
    if (p.kind === "entry") sawEntry(p.entry);
  }
  body.push(`// event ${line.event}`, `export const event${n++}: Events[${literal(line.event)}] = ${literal(p)};`);
}

// Each kind and op the page declares came from the core at least once; a name the page has
// that the core never sends (or sends under another name) shows up here.
const list = (s) => `[${[...s].sort().map(literal).join(", ")}]`;
const everySeen = (name, declared, seenList) => [
  `const ${name}Seen = ${seenList} as const;`,
  `type ${name}Unseen = Exclude<${declared}, (typeof ${name}Seen)[number]>;`,
  `export const every${name}: [${name}Unseen] extends [never] ? "all seen" : \`never sent by the core: \${${name}Unseen}\` = "all seen";`,
];
const source = [
  "// Generated by contract_test.mjs from one recorded run of the core; rewritten on every run.",
  `import type { ${[...used].sort().join(", ")} } from ${literal(path.join(webDir, "client", "types"))};`,
  `type Answers = {\n${[...answerTypes].map(([c, t]) => `  ${literal(c)}: ${t};`).join("\n")}\n};`,
  `type Events = {\n${[...eventTypes].map(([e, t]) => `  ${literal(e)}: ${t};`).join("\n")}\n};`,
  `type StreamEvent = Events["stream"];`,
  `type Entry = Extract<StreamEvent, { kind: "entry" }>["entry"];`,
  ...everySeen("EventKind", `StreamEvent["kind"]`, list(seen.eventKinds)),
  ...everySeen("EntryKind", `Entry["kind"]`, list(seen.entryKinds)),
  ...everySeen("Op", `Extract<Entry, { kind: "turn_end" }>["changes"][number]["op"]`, list(seen.ops)),
  ...body,
  "",
].join("\n");
fs.writeFileSync(path.join(out, "recorded.ts"), source);
fs.writeFileSync(path.join(out, "tsconfig.json"), JSON.stringify({
  extends: path.join(webDir, "tsconfig.json"),
  compilerOptions: { types: [], noUnusedLocals: false },
  include: [],
  files: ["recorded.ts"],
}, null, 2));

if (!answered.length || !eventTypes.size || !answerTypes.size) problems.push("nothing was recorded, or the page's client declares no commands");
for (const p of problems) console.log(`not ok - ${p}`);
const tsc = spawnSync(process.execPath, [path.join(webDir, "node_modules", "typescript", "bin", "tsc"), "-p", path.join(out, "tsconfig.json")],
                      { encoding: "utf8" });
if (tsc.status !== 0) {
  console.log(`not ok - the recorded answers and events don't match the page's types (${path.join(out, "recorded.ts")}):\n${tsc.stdout}${tsc.stderr}`);
} else {
  console.log(`ok - ${answered.length} answers and ${lines.length - replies.length} events of the core match the page's types`);
}
const code = failed || problems.length || tsc.status !== 0 ? 1 : 0;
if (code === 0) fs.rmSync(home, { recursive: true, force: true });
else console.log(`the run's home is kept in ${home}`);
process.exit(code);
