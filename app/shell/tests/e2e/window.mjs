// The plumbing the window tests share: a WebKitWebDriver on a free loopback port, sessions on
// the lodex window (opened on a vault, or bare), the window's process, small waits and
// screenshots, and named checks that keep going after a failure so every step's screenshot is
// still taken.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A home folder of its own, so the window reads no settings of the person running the tests.
export function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lodex-e2e-'));
  return {
    home,
    env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
           XDG_CONFIG_HOME: path.join(home, 'config') },
  };
}

// The processes still running with `home` as their home (the test's own aside): the driver, the
// window, WebKit's helper processes and the agent, however they were re-parented.
function processesOf(home) {
  const mark = `HOME=${home}`;
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d) && Number(d) !== process.pid).filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(mark);
    } catch {
      return false;  // gone, or not ours to read
    }
  }).map(Number);
}

// Removes a test's home once nothing runs there any more. WebKit's processes outlive the window
// for a moment and keep writing their caches into it (cache/mesa_shader_cache), so removing it
// at once can meet a folder that fills again (ENOTEMPTY). Processes still there after `ms` are
// ended by their ids; the removal itself retries what a late write gets in its way.
export async function removeHome(home, ms = 15000) {
  const end = Date.now() + ms;
  let left = processesOf(home);
  while (left.length && Date.now() < end) {
    await sleep(100);
    left = processesOf(home);
  }
  for (const pid of left) {
    try { process.kill(pid, 'SIGKILL'); } catch {}
  }
  for (let i = 0; i < 50 && processesOf(home).length; ++i) await sleep(100);
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// A WebKitWebDriver on a free loopback port, ready for sessions; `env` reaches the application,
// which starts in `env.HOME` when given, so nothing it does to its current folder reaches ours.
// `wd` sends one WebDriver command and gives its value.
export async function startDriver(env) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    cwd: env && env.HOME ? env.HOME : undefined,
    env: { ...process.env, ...env },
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
    try { await fetch(base + '/status'); break; } catch (e) {
      if (i > 100) { driver.kill(); throw e; }
      await sleep(100);
    }
  }
  return { driver, wd };
}

// A new session on the window `binary` started with `args`; gives the session's id.
export async function newSession(wd, binary, args) {
  const v = await wd('POST', '/session', { capabilities: { alwaysMatch: {
    'webkitgtk:browserOptions': { binary, args } } } });
  return v.sessionId;
}

// The window's process, the driver's child running `binary`: ended by its id where a test
// must be sure it is gone.
export function windowProcess(driver, binary) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === driver.pid && fs.readlinkSync(`/proc/${pid}/exe`) === fs.realpathSync(binary)) return Number(pid);
    } catch {}
  }
  return null;
}

// Opens the lodex window on `vault` (none when undefined) through WebKitWebDriver; `env` reaches
// the application.
export async function openWindow({ binary, vault, env, artifacts }) {
  fs.mkdirSync(artifacts, { recursive: true });
  const { driver, wd } = await startDriver(env);
  let session;
  try {
    session = await newSession(wd, binary, vault === undefined ? ['--automation'] : ['--automation', '--vault', vault]);
    await wd('POST', `/session/${session}/url`, { url: 'lodex://app/index.html' });
  } catch (e) {
    driver.kill();
    throw e;
  }

  // When the script returns a promise, WebDriver answers with what it settles to.
  const run = (script, ...args) => wd('POST', `/session/${session}/execute/sync`, { script, args });
  const find = async (css) =>
    Object.values(await wd('POST', `/session/${session}/element`, { using: 'css selector', value: css }))[0];
  const click = (element) => wd('POST', `/session/${session}/element/${element}/click`, {});
  const type = (element, text) => wd('POST', `/session/${session}/element/${element}/value`, { text });

  // Polls `script` until it gives something truthy; `each` sees every value on the way.
  async function until(what, script, ms = 20000, each = undefined) {
    const end = Date.now() + ms;
    for (;;) {
      const v = await run(script);
      if (each) each(v);
      if (v) return v;
      if (Date.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
      await sleep(100);
    }
  }
  // Taken once the page's entrance animations have ended and two frames were drawn, so the
  // picture shows what a person would see.
  async function shot(name) {
    await wd('POST', `/session/${session}/execute/async`, { args: [], script: `const done = arguments[0];
      const end = Date.now() + 3000;
      const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
      const wait = () => document.getAnimations().some((a) => a.playState === 'running' &&
          a.effect && a.effect.getComputedTiming().endTime !== Infinity) && Date.now() < end
        ? setTimeout(wait, 50) : frames();
      wait();` });
    const png = Buffer.from(await wd('GET', `/session/${session}/screenshot`), 'base64');
    fs.writeFileSync(path.join(artifacts, name), png);
  }
  // Types a request into the composer and sends it with Enter.
  async function ask(text) {
    const editor = await find('[data-slot=composer] .ProseMirror');
    await click(editor);
    await type(editor, text);
    await type(editor, '\uE007');
  }
  async function close() {
    if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
    driver.kill();
  }
  return { wd, run, find, click, type, until, shot, ask, close };
}

// Named checks: each failure is printed with its stack and counted; `done` exits with the tally,
// after `cleanup` (which may be async) when all passed (a failed run keeps its files to look at).
export function checks() {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, fn) {
      try {
        await fn();
        passed++;
        console.log(`ok   ${name}`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${name}\n     ${e.stack || e}`);
      }
    },
    async done(cleanup = () => {}) {
      if (!failed) await cleanup();
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed ? 1 : 0);
    },
  };
}

// The Stream's lines of kinds `kinds`, in the order they were written.
export function streamKinds(vault, kinds) {
  const dir = path.join(vault, '.vault', 'stream');
  return fs.readdirSync(dir).sort().flatMap((f) =>
    fs.readFileSync(path.join(dir, f), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l).kind))
    .filter((k) => kinds.includes(k));
}
