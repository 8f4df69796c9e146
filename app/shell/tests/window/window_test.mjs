// The window through WebKitWebDriver: the page, the bridge, the policy, the vault scheme, the
// navigation policy, stored data across a restart, and a screenshot saved for a person to look at.
// Usage (under a display): node window_test.mjs <window binary> <artifact folder>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { newSession, removeHome, sleep, startDriver, windowProcess as windowProcessOf } from '../e2e/window.mjs';

const [binary, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lodex-window-'));
const exitLog = path.join(home, 'exit.log');

// The agent: the Claude Code stand-in, whose turn writes a little and then works for a long time.
const fakeClaude = process.env.LODEX_FAKE_CLAUDE || path.resolve(path.dirname(binary), '../../../../peers/fake-claude');
const scenario = path.join(home, 'scenario.json');
fs.writeFileSync(scenario, JSON.stringify({ turns: [{ steps: [{ text: 'Working on it', chunks: ['Working ', 'on it'] }, { sleep_ms: 60000 }] }] }));
const claude = path.join(home, 'claude');
fs.writeFileSync(claude, `#!/bin/sh\nexec '${fakeClaude}' --scenario '${scenario}' "$@"\n`, { mode: 0o755 });

const { driver, wd } = await startDriver({
  XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'), XDG_CONFIG_HOME: path.join(home, 'config'),
  LODEX_TEST_EXIT_LOG: exitLog, HOME: home, TARNWICK_CLAUDE_BIN: claude });

async function startSession() {
  const id = await newSession(wd, binary, ['--automation']);
  const s = {
    id,
    go: (url) => wd('POST', `/session/${id}/url`, { url }),
    run: (script, ...args) => wd('POST', `/session/${id}/execute/sync`, { script, args }),
    // The script's promise: { ok } or { err } so a rejection is a value to check.
    call: (body, ...args) => wd('POST', `/session/${id}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
               Promise.resolve().then(async () => { ${body} })
                 .then((ok) => done({ ok }), (err) => done({ err: String(err && err.message || err) }));`,
      args }),
    end: () => wd('DELETE', `/session/${id}`),
  };
  await s.go('lodex://app/index.html');
  return s;
}

const windowProcess = () => windowProcessOf(driver, binary);

let failures = 0;
async function check(name, fn) {
  try { await fn(); console.log(`ok   ${name}`); } catch (e) { failures++; console.log(`FAIL ${name}\n     ${e.stack || e}`); }
}

// A vault with an image, a text file posing as an image, a link out of the vault and a folder
// named like an image.
const vault = path.join(home, 'Vault');
const outside = path.join(home, 'outside');
fs.mkdirSync(path.join(vault, 'attachments', 'dir.png'), { recursive: true });
fs.mkdirSync(outside);
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8DwnwEImBgYGBgYGAA2CwIBkRzTzwAAAABJRU5ErkJggg==', 'base64');
fs.writeFileSync(path.join(vault, 'attachments', 'Logo.PNG'), png);
fs.writeFileSync(path.join(outside, 'secret.png'), png);
fs.writeFileSync(path.join(vault, 'notes.txt'), 'not an image');
fs.symlinkSync(path.join(outside, 'secret.png'), path.join(vault, 'attachments', 'away.png'));
fs.symlinkSync(path.join(vault, 'notes.txt'), path.join(vault, 'attachments', 'text.png'));

let s = await startSession();

await check('the window shows the embedded page', async () => {
  assert.equal(await s.run('return document.title'), 'lodex');
  assert.equal(await s.run('return location.href'), 'lodex://app/index.html');
  assert.equal(await s.run('return document.documentElement.classList.contains("dark")'), true);
  // The page's script ran (under the policy) and drew into its root.
  for (let i = 0; i < 50 && !(await s.run('return document.getElementById("root").childElementCount > 0')); ++i) await sleep(100);
  assert.equal(await s.run('return document.getElementById("root").childElementCount > 0'), true);
  // Fonts the page carries inline load under the policy.
  const fonts = await s.call(`const faces = [...document.fonts];
    await Promise.all(faces.map((f) => f.load().catch(() => {})));
    return faces.map((f) => f.status);`);
  assert.ok(fonts.ok && !fonts.ok.includes('error'), JSON.stringify(fonts));
});

await check('the window opens at its default size and keeps its minimum', async () => {
  const r = await wd('GET', `/session/${s.id}/window/rect`);
  assert.deepEqual([r.width, r.height], [810, 820]);
  const small = await wd('POST', `/session/${s.id}/window/rect`, { width: 200, height: 200 });
  assert.ok(small.width >= 420 && small.height >= 480, JSON.stringify(small));
  await wd('POST', `/session/${s.id}/window/rect`, { width: 810, height: 820 });
});

await check('the page bridge is fixed and offers only invoke, listen and convertFileSrc', async () => {
  assert.deepEqual(await s.run('return Object.keys(window.__LODEX__).sort()'), ['convertFileSrc', 'invoke', 'listen']);
  assert.equal(await s.run('window.__LODEX__ = null; return typeof window.__LODEX__.invoke'), 'function');
  assert.equal(await s.run('return window.__LODEX__.convertFileSrc("attachments/a b.png", "vault")'),
               'vault://localhost/attachments%2Fa%20b.png');
});

await check('a command round trip', async () => {
  const args = { text: 'Summarise Q3 — “quarterly” ✓', topic: null, n: [1, 2.5, true] };
  assert.deepEqual(await s.call('return await window.__LODEX__.invoke("echo", arguments[0])', args), { ok: args });
  assert.deepEqual(await s.call('return await window.__LODEX__.invoke("echo")'), { ok: {} });
  assert.deepEqual(await s.call('return await window.__LODEX__.invoke("slow", { ms: 50 })'), { ok: { ms: 50 } });
});

await check('failures reject with the bare sentence', async () => {
  const cases = [
    ['fail', {}, 'nothing to capture'],
    ['Echo', {}, 'command Echo not found'],
    ['echo ', {}, 'command echo  not found'],
    ['echo\u0000', {}, 'command echo\u0000 not found'],
    ['echo\u0000.x', {}, 'command echo\u0000.x not found'],
    ['', {}, 'command  not found'],
    ['plugin:opener|open_url', { url: 'https://example.org' }, 'command plugin:opener|open_url not found'],
    ['plugin:dialog|message', { message: 'hi' }, 'command plugin:dialog|message not found'],
    ['plugin:window|set_title', {}, 'invalid args `value` for command `plugin:window|set_title`: missing or of the wrong kind'],
    ['drop', {}, 'the command ended without an answer'],
  ];
  for (const [cmd, args, err] of cases)
    assert.deepEqual(await s.call('return await window.__LODEX__.invoke(arguments[0], arguments[1])', cmd, args), { err }, cmd);
});

await check('only the main frame reaches the bridge', async () => {
  const r = await s.call(`
    const post = (w) => w.webkit.messageHandlers.lodex.postMessage({ cmd: 'echo', args: { from: 'frame' }, headers: {} })
      .then((t) => JSON.parse(t), (e) => ({ rejected: String(e) }));
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>frame</p>';
    const loaded = new Promise((res) => { frame.onload = res; });
    document.body.append(frame);
    await loaded;
    const fromFrame = await post(frame.contentWindow);
    const fromTopDirectly = await post(window);
    const throughTheBridge = await window.__LODEX__.invoke('echo', { from: 'page' });
    frame.remove();
    return { fromFrame, fromTopDirectly, throughTheBridge };`);
  assert.ok(r.ok, JSON.stringify(r));
  const refused = { err: 'the call did not come from the application\u2019s page' };
  assert.deepEqual(r.ok.fromFrame, refused);
  assert.deepEqual(r.ok.fromTopDirectly, refused);
  assert.deepEqual(r.ok.throughTheBridge, { from: 'page' });
});

await check('no accessor the page puts on Object.prototype sees the bridge key', async () => {
  const r = await s.call(`
    const seen = [];
    const names = ['args', 'body64', 'key', 'cmd', 'headers'];
    for (const n of names)
      Object.defineProperty(Object.prototype, n, { configurable: true, set(v) { seen.push([n, this && this.key]); } });
    try {
      const json = await window.__LODEX__.invoke('echo', { n: 1 });
      const bytes = await window.__LODEX__.invoke('add_attachment', new Uint8Array([1, 2, 3]), { headers: { name: 'a.bin' } });
      return { json, size: bytes.size, seen };
    } finally {
      for (const n of names) delete Object.prototype[n];
    }`);
  assert.ok(r.ok, JSON.stringify(r));
  assert.deepEqual(r.ok, { json: { n: 1 }, size: 3, seen: [] });
});

await check('the window title follows the page', async () => {
  assert.deepEqual(await s.call('return await window.__LODEX__.invoke("plugin:window|set_title", { label: "main", value: "lodex/Vault · Stream" })'), { ok: null });
});

await check('events arrive in order, before the answer that follows them', async () => {
  const payloads = [{ kind: 'busy', turn: 't1' }, ...Array.from({ length: 40 }, (_, i) => ({ kind: 'delta', turn: 't1', text: `w${i} ` })),
                    { kind: 'busy', turn: null }];
  const r = await s.call(`
    const seen = [];
    const off = await window.__LODEX__.listen('stream', (e) => seen.push(e));
    const other = await window.__LODEX__.listen('vault-changed', (e) => seen.push(e));
    await window.__LODEX__.invoke('emit', { event: 'stream', payloads: arguments[0] });
    const atAnswer = seen.length;
    off(); other();
    await window.__LODEX__.invoke('emit', { event: 'stream', payloads: arguments[0] });
    return { atAnswer, seen };`, payloads);
  assert.ok(r.ok, JSON.stringify(r));
  assert.equal(r.ok.atAnswer, payloads.length);
  assert.deepEqual(r.ok.seen, payloads.map((payload) => ({ event: 'stream', payload })));
});

await check('raw bytes and the name header reach add_attachment', async () => {
  const r = await s.call(`
    const bytes = new Uint8Array(300000);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 7919) & 255;
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    const hex = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
    const got = await window.__LODEX__.invoke('add_attachment', bytes, { headers: { name: 'q3-report.pdf' } });
    return { got, hex };`);
  assert.ok(r.ok, JSON.stringify(r));
  assert.deepEqual(r.ok.got, { name: 'q3-report.pdf', size: 300000, sha256: r.ok.hex });
});

await check('the policy blocks outside images and injected scripts, allows inline data', async () => {
  const r = await s.call(`
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push([e.effectiveDirective, e.blockedURI]));
    const load = (src) => new Promise((res) => { const i = new Image(); i.onload = () => res('load'); i.onerror = () => res('error'); i.src = src; document.body.append(i); });
    const outside = await load('https://example.org/logo.png');
    const inline = await load(arguments[0]);
    const s = document.createElement('script'); s.textContent = 'window.injected = 1'; document.body.append(s);
    await new Promise((res) => setTimeout(res, 200));
    return { outside, inline, injected: window.injected === 1, seen };`, 'data:image/png;base64,' + png.toString('base64'));
  assert.ok(r.ok, JSON.stringify(r));
  assert.equal(r.ok.outside, 'error');
  assert.equal(r.ok.inline, 'load');
  assert.equal(r.ok.injected, false);
  assert.deepEqual(r.ok.seen.map((v) => v[0]).sort(), ['img-src', 'script-src-elem'].sort());
});

await check('vault addresses serve vault images and nothing else', async () => {
  const load = (p) => s.call(`return await new Promise((res) => { const i = new Image();
      i.onload = () => res([i.naturalWidth, i.naturalHeight]); i.onerror = () => res('error');
      i.src = arguments[0]; document.body.append(i); });`, p);
  assert.deepEqual(await load('vault://localhost/attachments%2FLogo.PNG'), { ok: 'error' }, 'before a vault is open');
  const opened = await s.call('return await window.__LODEX__.invoke("open_vault", { path: arguments[0] })', vault);
  assert.equal(opened.ok.name, 'Vault');
  const cases = [
    ['vault://localhost/attachments%2FLogo.PNG', [2, 2]],
    ['vault://localhost///attachments%2FLogo.PNG?x=1', [2, 2]],
    ['vault://localhost/attachments/Logo.PNG', [2, 2]],
    ['vault://localhost/..%2Foutside%2Fsecret.png', 'error'],
    ['vault://localhost/attachments%2F..%2F..%2Foutside%2Fsecret.png', 'error'],
    ['vault://localhost/%2F' + encodeURIComponent(path.join(outside, 'secret.png').slice(1)), 'error'],
    ['vault://localhost/attachments%2Faway.png', 'error'],
    ['vault://localhost/attachments%2Ftext.png', 'error'],
    ['vault://localhost/attachments%2Fdir.png', 'error'],
    ['vault://localhost/notes.txt', 'error'],
    ['vault://localhost/', 'error'],
  ];
  for (const [src, want] of cases) assert.deepEqual(await load(src), { ok: want }, src);
});

await check('the top level stays on the app origin', async () => {
  // A blank top level that got as far as committing is replaced by the app, which takes a
  // moment on a busy machine: the page is asked until it is back, for a few seconds at most.
  const settled = async () => {
    let at = null;
    for (let i = 0; i < 50 && at !== 'lodex://app/index.html'; ++i) {
      await sleep(100);
      at = await s.run('return location.href').catch(() => null);
    }
    return at;
  };
  for (const href of ['file:///etc/hostname', 'https://example.org/', 'vault://localhost/attachments%2FLogo.PNG',
                      'about:blank', 'about:srcdoc']) {
    await s.run('location.href = arguments[0]', href);
    assert.equal(await settled(), 'lodex://app/index.html', href);
  }
  await s.run(`const a = document.createElement('a'); a.href = 'https://example.org/'; a.textContent = 'link';
               document.body.append(a); a.click();`);
  await sleep(300);
  assert.equal(await s.run('return location.href'), 'lodex://app/index.html');
  assert.equal(await s.run('return window.open("https://example.org/")'), null);
  const handles = await wd('GET', `/session/${s.id}/window/handles`);
  assert.equal(handles.length, 1);
});

await check('a screenshot of the window', async () => {
  await s.go('lodex://app/index.html');
  await sleep(300);
  const shot = Buffer.from(await wd('GET', `/session/${s.id}/screenshot`), 'base64');
  assert.equal(shot.subarray(1, 4).toString(), 'PNG');
  fs.writeFileSync(path.join(artifacts, 'window.png'), shot);
});

await check('local storage survives a restart, and closing the window ends the application', async () => {
  await s.run('localStorage.setItem("sidebar-pinned", "true")');
  // The driver closes the window; the application may be gone before the driver's last step.
  await s.end().catch((e) => assert.match(String(e), /no such window/));
  for (let i = 0; i < 50 && !fs.existsSync(exitLog); ++i) await sleep(100);
  assert.equal(fs.readFileSync(exitLog, 'utf8'), 'exit\n');
  s = await startSession();
  assert.equal(await s.run('return localStorage.getItem("sidebar-pinned")'), 'true');
});

// The same end as Ctrl+Q: the application is asked to quit, and its exit step aborts the
// running turn, which the Stream log records as cancelled.
await check('quitting during a running turn ends it as cancelled', async () => {
  const opened = await s.call('return await window.__LODEX__.invoke("open_vault", { path: arguments[0] })', vault);
  assert.ok(opened.ok, JSON.stringify(opened));
  const asked = await s.call(`
    const seen = [];
    await window.__LODEX__.listen('stream', (e) => seen.push(e.payload));
    const request = await window.__LODEX__.invoke('ask', { text: 'Draft the Q3 plan', topic: null });
    for (let i = 0; i < 100 && !seen.some((p) => p.kind === 'delta'); ++i) await new Promise((r) => setTimeout(r, 50));
    return { request, kinds: seen.map((p) => p.kind) };`);
  assert.ok(asked.ok, JSON.stringify(asked));
  const turn = asked.ok.request.turn;
  assert.equal(asked.ok.kinds[0], 'busy');
  assert.ok(asked.ok.kinds.includes('delta'), JSON.stringify(asked.ok.kinds));

  const app = windowProcess();
  assert.ok(app, 'the window process');
  process.kill(app, 'SIGTERM');
  for (let i = 0; i < 150 && fs.readFileSync(exitLog, 'utf8') !== 'exit\nexit\n'; ++i) await sleep(100);
  assert.equal(fs.readFileSync(exitLog, 'utf8'), 'exit\nexit\n');
  for (let i = 0; i < 50 && windowProcess() === app; ++i) await sleep(100);
  assert.notEqual(windowProcess(), app, 'the window process ended');

  const streamDir = path.join(vault, '.vault', 'stream');
  const entries = fs.readdirSync(streamDir).filter((f) => f.endsWith('.jsonl'))
    .flatMap((f) => fs.readFileSync(path.join(streamDir, f), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)));
  const ends = entries.filter((e) => e.kind === 'turn_end' && e.turn === turn);
  assert.equal(ends.length, 1, JSON.stringify(entries));
  assert.equal(ends[0].outcome, 'cancelled');
});

driver.kill();
await removeHome(home);
console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
process.exit(failures ? 1 : 0);
