// A request end to end in the real application: the lodex window over the real core, the
// Claude Code stand-in as the agent. A person opens a vault, types a request in the composer,
// watches the turn, sees the file it changed, and undoes it; a later turn deletes a deliverable
// and shows no card for it. Undo holds to what the application recorded, whatever the agent
// wrote into the turn record or left as a marker for the next launch. Screenshots of each step
// are saved.
// Usage (under a display): node turn_test.mjs <lodex> <fake-claude> <artifact folder>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { checks, openWindow, removeHome, streamKinds, tempHome } from './window.mjs';

const [binary, fakeClaude, artifacts] = process.argv.slice(2);
const { home, env } = tempHome();

// The agent's turns: a little text in pieces, a file written into the vault, a closing line;
// then one that deletes a deliverable and writes another.
const scenario = path.join(home, 'scenario.json');
const turns = [
  { steps: [
    { text: 'Drafting the plan.', chunks: ['Drafting ', 'the plan.'] },
    { sleep_ms: 400 },
    { write_file: { id: 'toolu_1', path: 'deliverables/q3-plan.md', content: '---\ntitle: Q3 plan\n---\n# Q3 plan\n\nShip it.\n' } },
    { text: 'The plan is in deliverables/q3-plan.md.' },
  ] },
  { steps: [
    { delete_file: { id: 'toolu_2', path: 'deliverables/old-draft.md' } },
    { write_file: { id: 'toolu_3', path: 'deliverables/q3-summary.md', content: '---\ntitle: Q3 summary\n---\n# Q3 summary\n\nOne page.\n' } },
    { text: 'The old draft is gone; the summary is in deliverables/q3-summary.md.' },
  ] },
];
fs.writeFileSync(scenario, JSON.stringify({ turns }));
const claude = path.join(home, 'claude');
fs.writeFileSync(claude, `#!/bin/sh\nexec '${fakeClaude}' --scenario '${scenario}' "$@"\n`, { mode: 0o755 });
const vault = path.join(home, 'Vault');
fs.mkdirSync(vault);

const { check, done } = checks();
const w = await openWindow({ binary, vault, artifacts,
                             env: { ...env, TARNWICK_CLAUDE_BIN: claude, TARNWICK_VIBE_BIN: path.join(home, 'none') } });
const { run, until, shot } = w;
try {
  await check('the vault opens on the Stream', async () => {
    await until('the composer', 'return !!document.querySelector("[data-slot=composer] .ProseMirror")', 30000);
    assert.match(await run('return location.hash'), /^#\/stream/);
    assert.ok(fs.existsSync(path.join(vault, '.vault', 'state.json')));
    await shot('e2e-1-stream.png');
  });

  let turnFile;
  await check('a request typed in the composer becomes a turn the user watches', async () => {
    await w.ask('Draft the Q3 plan');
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

  await check('undo puts the vault back, whatever the turn record in the vault says', async () => {
    // The agent can rewrite the record: every file the snapshots hold (the application's own
    // folders aside), measured from git's empty tree.
    const turns = path.join(vault, '.vault', 'turns');
    const [name] = fs.readdirSync(turns);
    const record = JSON.parse(fs.readFileSync(path.join(turns, name), 'utf8'));
    const files = fs.readdirSync(vault, { recursive: true })
      .filter((f) => !/^\.(vault|claude|vibe|git)(\/|$)/.test(f) && fs.statSync(path.join(vault, f)).isFile());
    assert.ok(files.includes('CLAUDE.md'), JSON.stringify(files));
    fs.writeFileSync(path.join(turns, name), JSON.stringify({ ...record, pre_tree: '4b825dc642cb6eb9a060e54bf8d69288fbee4904', paths: files }));
    await run(`const b = [...document.querySelectorAll("[data-slot=turn] button")].find((e) => e.innerText.trim() === "Undo");
               b.click();`);
    await until('the undone line', 'return document.body.innerText.includes("Undone. Your files are back the way they were.")');
    assert.equal(fs.existsSync(turnFile), false);
    for (const f of files.filter((f) => f !== path.relative(vault, turnFile)))
      assert.ok(fs.existsSync(path.join(vault, f)), `${f} was removed`);
    assert.deepEqual(streamKinds(vault, ['request', 'turn_end', 'undo']), ['request', 'turn_end', 'undo']);
    await shot('e2e-4-undone.png');
  });

  await check('a turn that deletes a deliverable shows a card only for the file it wrote', async () => {
    fs.writeFileSync(path.join(vault, 'deliverables', 'old-draft.md'), '# Old draft\n');
    // The agent may be started again for this turn, so its scenario now begins with it.
    fs.writeFileSync(scenario, JSON.stringify({ turns: turns.slice(1) }));
    await w.ask('Replace the old draft with a summary');
    const summary = await until('the second turn summary', `const t = [...document.querySelectorAll("[data-slot=turn]")].at(-1);
      const s = t && t.querySelector("[data-slot=turn-summary]"); return s && s.innerText`);
    assert.equal(summary, '2 files changed: old-draft.md, q3-summary.md');
    assert.equal(fs.existsSync(path.join(vault, 'deliverables', 'old-draft.md')), false);
    await until('the summary card', `const t = [...document.querySelectorAll("[data-slot=turn]")].at(-1);
      return [...t.querySelectorAll("[data-slot=doc-card]")].some((c) => c.innerText.includes("Q3 summary"))`);
    // Cards and chips: the summary's document card alone; the deleted draft has none.
    const turn = await run(`const t = [...document.querySelectorAll("[data-slot=turn]")].at(-1);
      return { cards: [...t.querySelectorAll("[data-slot=doc-card], [data-slot=artifact-card], [data-slot=file-chip]")]
                        .map((c) => c.dataset.slot + " " + c.innerText), text: t.innerText }`);
    assert.equal(turn.cards.length, 1, JSON.stringify(turn.cards));
    assert.match(turn.cards[0], /^doc-card Q3 summary/);
    assert.doesNotMatch(turn.text, /no longer in the vault/);
    // The turn's end in view, and the picture taken once the Stream has stood still for a while.
    await run(`[...document.querySelectorAll("[data-slot=turn-footer]")].at(-1).scrollIntoView({ block: "end" })`);
    await until('the Stream to stand still', `const t = [...document.querySelectorAll("[data-slot=turn]")].at(-1);
      const top = Math.round(t.getBoundingClientRect().top);
      window.__still = window.__lastTop === top ? (window.__still || 0) + 1 : 0;
      window.__lastTop = top; return window.__still >= 5`, 10000);
    await shot('e2e-5-deleting-turn.png');
  });
} finally {
  await w.close();
}

// The agent can leave a marker behind naming the last request as if it still ran, measured from
// git's empty tree: the next launch records nothing from it, and that request's Undo removes only
// what the request made.
const emptyTree = '4b825dc642cb6eb9a060e54bf8d69288fbee4904';
const { vault_id: vaultId } = JSON.parse(fs.readFileSync(path.join(vault, '.vault', 'state.json'), 'utf8'));
const store = path.join(home, 'data', 'dev.tarnwick.stream', 'snapshots', `${vaultId}.git`);
const head = execFileSync('git', ['--git-dir', store, 'rev-parse', 'main'], { encoding: 'utf8' }).trim();
const streamDir = path.join(vault, '.vault', 'stream');
const lastTurn = fs.readdirSync(streamDir).sort().flatMap((f) =>
  fs.readFileSync(path.join(streamDir, f), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)))
  .filter((e) => e.kind === 'request').at(-1).turn;
fs.writeFileSync(path.join(vault, '.vault', 'turn.json'),
                 JSON.stringify({ session: 'main', turn: lastTurn, started_ms: 1, pre_tree: emptyTree, pre_commit: head }));
const kept = fs.readdirSync(vault, { recursive: true })
  .filter((f) => !/^\.(vault|claude|vibe|git)(\/|$)/.test(f) && fs.statSync(path.join(vault, f)).isFile() &&
                 f !== path.join('deliverables', 'q3-summary.md'));
const again = await openWindow({ binary, vault, artifacts,
                                 env: { ...env, TARNWICK_CLAUDE_BIN: claude, TARNWICK_VIBE_BIN: path.join(home, 'none') } });
try {
  await check('a marker left after a clean exit widens no Undo', async () => {
    await again.until('the composer', 'return !!document.querySelector("[data-slot=composer] .ProseMirror")', 30000);
    await again.until('the last turn\'s Undo', `const t = [...document.querySelectorAll("[data-slot=turn]")].at(-1);
      const b = t && [...t.querySelectorAll("button")].find((e) => e.innerText.trim() === "Undo");
      if (b) b.click(); return !!b`);
    await again.until('the last turn undone', `const t = [...document.querySelectorAll("[data-slot=turn]")].at(-1);
      return t.innerText.includes("Undone. Your files are back the way they were.")`);
    assert.equal(fs.existsSync(path.join(vault, 'deliverables', 'q3-summary.md')), false);
    for (const f of kept) assert.ok(fs.existsSync(path.join(vault, f)), `${f} was removed`);
    assert.ok(fs.existsSync(path.join(vault, 'deliverables', 'old-draft.md')));
  });
} finally {
  await again.close();
}
await done(() => removeHome(home));
