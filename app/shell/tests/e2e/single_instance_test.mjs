// One lodex per user session, in the real application: with a window open on a vault, a second
// launch hands its arguments to that window, which comes to the front and opens the vault they
// name, and the second process ends at once without a window or a session of its own.
// Usage (under a display, on a session bus of its own):
//   node single_instance_test.mjs <lodex> <fake-claude> <artifact folder>
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { checks, openWindow, removeHome, tempHome } from './window.mjs';

const [binary, fakeClaude, artifacts] = process.argv.slice(2);
if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
  console.log('skipped: no session bus');
  process.exit(77);
}
const { home, env } = tempHome();
const first = path.join(home, 'First'), second = path.join(home, 'Second');
fs.mkdirSync(first);
// The agent is found (the stand-in), so the window shows the vault rather than the agent's setup.
const claude = path.join(home, 'claude');
fs.writeFileSync(claude, `#!/bin/sh\nexec '${fakeClaude}' "$@"\n`, { mode: 0o755 });
const appEnv = { ...env, TARNWICK_CLAUDE_BIN: claude, TARNWICK_VIBE_BIN: path.join(home, 'none') };

// The lodex processes of this test running now, the window's among them: those of other tests
// running at the same time (the converter and hook modes) have homes of their own.
function lodexProcesses() {
  const exe = fs.realpathSync(binary);
  const mark = `HOME=${home}`;
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === exe &&
        fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(mark);
    } catch { return false; }
  });
}

// Launches lodex as a person would, from `cwd`; gives its exit status and what it printed.
function launch(args, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { cwd, env: { ...process.env, ...appEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`the launch kept running: ${output}`)); }, 20000);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, output }); });
  });
}

const { check, done } = checks();
const w = await openWindow({ binary, vault: first, env: appEnv, artifacts });
const { run, until, shot } = w;
const title = 'return document.title';
try {
  await check('the first window opens its vault', async () => {
    await until('the composer', 'return !!document.querySelector("[data-slot=composer] .ProseMirror")', 30000);
    await until('the first vault\'s title', `return document.title.startsWith("lodex/First")`);
    assert.equal(lodexProcesses().length, 1);
  });

  await check('a second launch on another vault opens it in the first window and ends', async () => {
    // A relative folder is the launch's own current folder's.
    const r = await launch(['--vault', 'Second'], home);
    assert.deepEqual([r.code, r.signal], [0, null], r.output);
    await until('the second vault in the first window', `return document.title.startsWith("lodex/Second")`, 30000);
    assert.ok(fs.existsSync(path.join(second, '.vault', 'state.json')));
    assert.equal(lodexProcesses().length, 1);
    assert.ok(await run('return document.hasFocus()'), 'the window has the focus');
    await shot('single-instance-1-second-vault.png');
  });

  await check('a bare second launch brings the window forward and changes nothing', async () => {
    const r = await launch([], home);
    assert.deepEqual([r.code, r.signal], [0, null], r.output);
    assert.equal(lodexProcesses().length, 1);
    assert.ok((await run(title)).startsWith('lodex/Second'));
    // Nothing was refused: no second session ever asked for the vault.
    assert.doesNotMatch(r.output, /open in another lodex window/);
  });
} finally {
  await w.close();
}
await done(() => removeHome(home));
