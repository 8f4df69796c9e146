// A request end to end in the real application: the lodex window over the real core, the
// Claude Code stand-in as the agent. A person opens a vault, types a request in the composer,
// watches the turn, sees the file it changed, and undoes it. Screenshots of each step are saved.
// Usage (under a display): node turn_test.mjs <lodex> <fake-claude> <artifact folder>
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

const [binary, fakeClaude, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lodex-e2e-'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The agent's turn: a little text in pieces, a file written into the vault, a closing line.
const scenario = path.join(home, 'scenario.json');
fs.writeFileSync(scenario, JSON.stringify({ turns: [{ steps: [
  { text: 'Drafting the plan.', chunks: ['Drafting ', 'the plan.'] },
  { sleep_ms: 400 },
  { write_file: { id: 'toolu_1', path: 'deliverables/q3-plan.md', content: '---\ntitle: Q3 plan\n---\n# Q3 plan\n\nShip it.\n' } },
  { text: 'The plan is in deliverables/q3-plan.md.' },
] }] }));
const claude = path.join(home, 'claude');
fs.writeFileSync(claude, `#!/bin/sh\nexec '${fakeClaude}' --scenario '${scenario}' "$@"\n`, { mode: 0o755 });
const vault = path.join(home, 'Vault');
fs.mkdirSync(vault);

const port = await new Promise((resolve) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});
const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
         XDG_CONFIG_HOME: path.join(home, 'config'), TARNWICK_CLAUDE_BIN: claude, TARNWICK_VIBE_BIN: path.join(home, 'none') },
  stdio: ['ignore', 'inherit', 'inherit'],
});
const base = `http://127.0.0.1:${port}`;
async function wd(method, url, body) {
  const r = await fetch(base + url, { method, headers: { 'content-type': 'application/json' },
                                      body: body === undefined ? undefined : JSON.stringify(body) });
  const j = await r.json();
  if (!r.ok) throw new Error(`${method} ${url}: ${JSON.stringify(j.value)}`);
  return j.value;
}
for (let i = 0; ; ++i) {
  try { await fetch(base + '/status'); break; } catch (e) { if (i > 100) throw e; await sleep(100); }
}

let failures = 0;
let session;
async function check(name, fn) {
  try { await fn(); console.log(`ok   ${name}`); } catch (e) { failures++; console.log(`FAIL ${name}\n     ${e.stack || e}`); }
}
const run = (script, ...args) => wd('POST', `/session/${session}/execute/sync`, { script, args });
const find = async (css) => Object.values(await wd('POST', `/session/${session}/element`, { using: 'css selector', value: css }))[0];
async function until(what, script, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await run(script);
    if (v) return v;
    if (Date.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
    await sleep(100);
  }
}
async function shot(name) {
  const png = Buffer.from(await wd('GET', `/session/${session}/screenshot`), 'base64');
  fs.writeFileSync(path.join(artifacts, name), png);
}

try {
  const v = await wd('POST', '/session', { capabilities: { alwaysMatch: {
    'webkitgtk:browserOptions': { binary, args: ['--automation', '--vault', vault] } } } });
  session = v.sessionId;
  await wd('POST', `/session/${session}/url`, { url: 'lodex://app/index.html' });

  await check('the vault opens on the Stream', async () => {
    await until('the composer', 'return !!document.querySelector("[data-slot=composer] .ProseMirror")', 30000);
    assert.match(await run('return location.hash'), /^#\/stream/);
    assert.ok(fs.existsSync(path.join(vault, '.vault', 'state.json')));
    await shot('e2e-1-stream.png');
  });

  let turnFile;
  await check('a request typed in the composer becomes a turn the user watches', async () => {
    const editor = await find('[data-slot=composer] .ProseMirror');
    await wd('POST', `/session/${session}/element/${editor}/click`, {});
    await wd('POST', `/session/${session}/element/${editor}/value`, { text: 'Draft the Q3 plan' });
    await wd('POST', `/session/${session}/element/${editor}/value`, { text: '\uE007' });
    await until('the request bubble', 'return [...document.querySelectorAll("[data-slot=request]")].some((e) => e.innerText.includes("Draft the Q3 plan"))');
    await until('the streamed text', 'return document.body.innerText.includes("Drafting the plan.")');
    await shot('e2e-2-mid-turn.png');
    const summary = await until('the turn summary', 'const s = document.querySelector("[data-slot=turn-summary]"); return s && s.innerText');
    assert.equal(summary, '1 file changed: q3-plan.md');
    assert.ok(await run('return document.body.innerText.includes("The plan is in deliverables/q3-plan.md.")'));
    // The request shows once: the core reports the turn running before it answers the request.
    const requests = await run('return [...document.querySelectorAll("[data-slot=request]")].map((e) => (e.closest("[data-slot=turn]") || {}).dataset?.turn + " " + (e.dataset.pending === undefined ? "" : "pending"))');
    assert.equal(requests.length, 1, JSON.stringify(requests));
    assert.equal(await run('return document.querySelectorAll("[data-slot=turn]").length'), 1);
    turnFile = path.join(vault, 'deliverables', 'q3-plan.md');
    assert.ok(fs.existsSync(turnFile));
    await shot('e2e-3-after-turn.png');
  });

  await check('undo puts the vault back', async () => {
    await run(`const b = [...document.querySelectorAll("[data-slot=turn] button")].find((e) => e.innerText.trim() === "Undo");
               b.click();`);
    await until('the undone line', 'return document.body.innerText.includes("Undone. Your files are back the way they were.")');
    assert.equal(fs.existsSync(turnFile), false);
    const lines = fs.readdirSync(path.join(vault, '.vault', 'stream')).flatMap((f) =>
      fs.readFileSync(path.join(vault, '.vault', 'stream', f), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l).kind));
    assert.deepEqual(lines.filter((k) => ['request', 'turn_end', 'undo'].includes(k)), ['request', 'turn_end', 'undo']);
    await shot('e2e-4-undone.png');
  });
} finally {
  if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
  driver.kill();
}
console.log(`${3 - failures} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
