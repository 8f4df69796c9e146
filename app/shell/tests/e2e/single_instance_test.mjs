// One lodex per user session, in the real application: with a window open on a vault, a second
// launch hands its arguments to that window, which comes to the front and opens the vault they
// name, and the second process ends at once without a window or a session of its own. What the
// window can't open it says in the window, with the folder; a folder that isn't there is never
// made a vault.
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
const first = path.join(home, 'First'), second = path.join(home, 'Second'), held = path.join(home, 'Held');
const plain = path.join(home, 'Plain'), big = path.join(home, 'Big');
for (const d of [first, second, held, plain, big]) fs.mkdirSync(d);
fs.writeFileSync(path.join(plain, 'note.md'), '# A note\n');
for (let i = 0; i < 300; ++i) fs.writeFileSync(path.join(big, `n${i}.md`), `# Note ${i}\n`);
// The agent is found (the stand-in), so the window shows the vault rather than the agent's setup.
// Its one request writes a little and then works for a long time.
const scenario = path.join(home, 'scenario.json');
fs.writeFileSync(scenario, JSON.stringify({ turns: [{ steps: [{ text: 'Working on it', chunks: ['Working ', 'on it'] }, { sleep_ms: 60000 }] }] }));
const claude = path.join(home, 'claude');
fs.writeFileSync(claude, `#!/bin/sh\nexec '${fakeClaude}' --scenario '${scenario}' "$@"\n`, { mode: 0o755 });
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

// Another window's hold on a vault: the lock another lodex process would take on its folder.
// One process holds it (the shell's descriptor, locked by flock, kept by sleep), ended by its id.
const holder = spawn('sh', ['-c', 'exec 9<"$1" && flock --nonblock 9 && echo held && exec sleep 300', 'sh', held],
                     { stdio: ['ignore', 'pipe', 'ignore'] });
await new Promise((resolve, reject) => {
  holder.stdout.once('data', resolve);
  holder.once('exit', (code) => reject(new Error(`flock ended with ${code}`)));
});

const { check, done } = checks();
const w = await openWindow({ binary, vault: first, env: appEnv, artifacts });
const { run, until, shot } = w;
const title = 'return document.title';
// In parentheses: a check appended to it (`.includes(...)`) applies to the whole text.
const banner = 'return (document.querySelector("[data-slot=launch-banner]")?.textContent ?? "")';
// What a window without the session bus shows: it is a session of its own.
const noBus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}` };
const wizardText = `const w = document.querySelector("[data-slot=setup-wizard]");
  return w ? { steps: w.dataset.steps, text: w.textContent } : null;`;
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
  await check('naming the open folder keeps the page and its draft; a mistyped folder is refused, not created', async () => {
    const editor = await w.find('[data-slot=composer] .ProseMirror');
    await w.click(editor);
    await w.type(editor, 'A draft to keep');
    await run('window.__samePage = true');
    assert.deepEqual((await launch(['--vault', second], home)).code, 0);
    assert.deepEqual((await launch(['--vault', 'Wrok'], home)).code, 0);
    const refused = `Couldn’t open ${path.join(fs.realpathSync(home), 'Wrok')}. There is no such folder.`;
    await until('the refusal of the mistyped folder', `${banner}.includes(${JSON.stringify(refused)})`);
    assert.equal(await run('return window.__samePage === true'), true, 'the page was not loaded again');
    assert.match(await run('return document.querySelector("[data-slot=composer] .ProseMirror").textContent'), /A draft to keep/);
    assert.ok((await run(title)).startsWith('lodex/Second'));
    assert.ok(!fs.existsSync(path.join(home, 'Wrok')));
    await shot('single-instance-2-mistyped-folder.png');
  });

  await check('an empty --vault from a plain folder is refused and leaves the folder as it was', async () => {
    assert.equal((await launch(['--vault', ''], plain)).code, 0);
    await until('the refusal of the empty folder', `${banner}.includes("Couldn’t open a vault. No folder was named after --vault.")`);
    assert.deepEqual(fs.readdirSync(plain), ['note.md']);
    assert.equal(fs.readFileSync(path.join(plain, 'note.md'), 'utf8'), '# A note\n');
    assert.ok((await run(title)).startsWith('lodex/Second'));
  });

  await check('a launch on a vault open in another window is refused in this one, naming the folder', async () => {
    assert.equal((await launch(['--vault', 'Held'], home)).code, 0);
    const refused = `Couldn’t open ${fs.realpathSync(held)}. This vault is open in another lodex window.`;
    await until('the refusal of the held vault', `${banner}.includes(${JSON.stringify(refused)})`);
    assert.ok((await run(title)).startsWith('lodex/Second'));
    assert.ok(!fs.existsSync(path.join(held, '.vault')));
    await shot('single-instance-3-held-elsewhere.png');
  });

  await check('opening a handed-over folder shows that the window is working; an earlier launch refused later stays unsaid', async () => {
    await run(`window.__sawOpening = false;
      new MutationObserver(() => {
        if (document.querySelector("[data-slot=launch-banner] [role=status]")?.textContent.startsWith(${JSON.stringify(`Opening ${fs.realpathSync(big)}`)})) window.__sawOpening = true;
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    // The held vault is refused only after a while, by when the next launch has come.
    assert.equal((await launch(['--vault', held], home)).code, 0);
    assert.equal((await launch(['--vault', big], home)).code, 0);
    await until('the big vault', 'return document.title.startsWith("lodex/Big")', 60000);
    assert.equal(await run('return window.__sawOpening'), true);
    // The title comes with the vault's open; the banner goes with the page's next render.
    await until('the banner to go', 'return document.querySelector("[data-slot=launch-banner]") === null', 10000);
  });

  // Big is open in the first window now.
  await check('another session launched on that vault shows the refusal with the folder, not the first-run steps', async () => {
    const other = tempHome();
    const v = await openWindow({ binary, vault: big, env: { ...appEnv, ...other.env, ...noBus }, artifacts });
    try {
      const shown = await v.until('the wizard', wizardText, 30000);
      assert.equal(shown.steps, 'folder');
      assert.match(shown.text, new RegExp(`Couldn’t open ${fs.realpathSync(big)}\\. This vault is open in another lodex window\\.`));
      assert.equal(await v.run(title), 'lodex');
      await v.shot('single-instance-4-other-session.png');
    } finally {
      await v.close();
      await removeHome(other.home);
    }
  });

  await check('a first launch on an empty or mistyped folder says so in its window and makes no vault', async () => {
    const other = tempHome();
    try {
      for (const [given, want] of [['', 'Couldn’t open a vault. No folder was named after --vault.'],
                                   [path.join(home, 'Wrok'), `Couldn’t open ${path.join(fs.realpathSync(home), 'Wrok')}. There is no such folder.`]]) {
        const v = await openWindow({ binary, vault: given, env: { ...appEnv, ...other.env, ...noBus }, artifacts });
        try {
          const shown = await v.until('the wizard', wizardText, 30000);
          assert.equal(shown.steps, 'folder', given);
          assert.ok(shown.text.includes(want), shown.text);
        } finally {
          await v.close();
        }
      }
      assert.ok(!fs.existsSync(path.join(home, 'Wrok')));
    } finally {
      await removeHome(other.home);
    }
  });

  await check('the same home without a session bus says its last vault is open elsewhere, and where', async () => {
    const v = await openWindow({ binary, vault: undefined, env: { ...appEnv, ...noBus }, artifacts });
    try {
      const shown = await v.until('the wizard', wizardText, 30000);
      assert.equal(shown.steps, 'folder');
      assert.ok(shown.text.includes(`Couldn’t reopen your last folder. This vault is open in another lodex window. (${fs.realpathSync(big)})`), shown.text);
      assert.doesNotMatch(shown.text, /Choose it again/);
      await v.shot('single-instance-5-same-home-no-bus.png');
    } finally {
      await v.close();
    }
    assert.ok((await run(title)).startsWith('lodex/Big'));
  });

  await check('a launch while a request runs is refused in the window with the sentence', async () => {
    await w.ask('Draft the Q3 plan');
    await until('the streamed text', 'return document.body.innerText.includes("Working on it")', 30000);
    assert.equal((await launch(['--vault', second], home)).code, 0);
    const refused = `Couldn’t open ${fs.realpathSync(second)}. A request is still running. Stop it or wait for it to finish, then change folders.`;
    await until('the refusal of the running request', `${banner}.includes(${JSON.stringify(refused)})`);
    assert.ok((await run(title)).startsWith('lodex/Big'));
    await shot('single-instance-6-request-running.png');
  });
} finally {
  await w.close();
  holder.kill();
}
await done(() => removeHome(home));
