// A request end to end in the real application with the real Claude Code CLI as the agent,
// answered by the scripted stand-in of the model API. A person opens a vault, types a request,
// watches the agent work and its reply stream in, sees the file it wrote, exports that
// deliverable to Word and PDF and reads both back, then undoes the turn. Screenshots of each
// step are saved.
// Usage (under a display): node real_cli_turn_test.mjs <lodex> <claude program> <artifact folder>
// Exits 77 (skipped) when the CLI is not installed.
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { checks, openWindow, removeHome, streamKinds, tempHome } from './window.mjs';

const [binary, cli, artifacts] = process.argv.slice(2);
if (!fs.existsSync(cli)) {
  console.log(`skipped: the Claude Code CLI is not installed at ${cli} (scripts/setup installs it)`);
  process.exit(77);
}
const pinned = JSON.parse(fs.readFileSync(fileURLToPath(
  new URL('../../../../tests/peers/claude-code/package.json', import.meta.url)), 'utf8')).dependencies['@anthropic-ai/claude-code'];
const server = fileURLToPath(new URL('../../../../tests/peers/model-api/server.mjs', import.meta.url));
const { home, env } = tempHome();
const vault = path.join(home, 'Vault');
fs.mkdirSync(vault);
const plan = path.join(vault, 'deliverables', 'q3-plan.md');

// One request: the agent says what it is doing (slowly enough to be watched), writes the plan
// with its Write tool, and closes with a line naming the file.
const scenario = path.join(home, 'model-scenario.json');
const requestLog = path.join(home, 'model-requests.jsonl');
fs.writeFileSync(scenario, JSON.stringify({ steps: [
  { content: [
      { type: 'text', text: 'Drafting the Q3 plan with its goals, owners and dates.' },
      { type: 'tool_use', name: 'Write', input: { file_path: plan, content:
        '---\ntype: deliverable\ncreated: 2026-12-17\ntopics: [q3-planning]\ntitle: Q3 plan\nsources: []\n---\n# Q3 plan\n\nShip the new onboarding before the end of September.\n\n' +
        '- Owner: Dana Reyes\n- Budget: forty thousand\n' } }],
    chunk_delay_ms: 250, usage: { input_tokens: 1200, output_tokens: 60 } },
  { content: [{ type: 'text', text: 'The plan is in deliverables/q3-plan.md.' }], delay_ms: 1500 },
] }));

// The stand-in prints its port on its first line; it ends when its input closes.
const api = spawn('node', [server, '--scenario', scenario, '--log', requestLog], { stdio: ['pipe', 'pipe', 'inherit'] });
const port = await new Promise((resolve, reject) => {
  createInterface({ input: api.stdout }).once('line', (l) => resolve(JSON.parse(l).port));
  api.once('exit', () => reject(new Error('the model stand-in ended before it listened')));
});

// The application starts the agent with a cleared environment, so the launcher carries what
// the CLI needs to run offline: its own home, the stand-in's address and an API key, which is
// also what makes `claude auth status` report it signed in.
const claude = path.join(home, 'claude');
fs.writeFileSync(claude, [
  '#!/bin/sh',
  `export HOME='${path.join(home, 'claude-home')}' ANTHROPIC_BASE_URL='http://127.0.0.1:${port}'`,
  'export ANTHROPIC_API_KEY=stand-in-key CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1',
  `exec '${cli}' "$@"`, ''].join('\n'), { mode: 0o755 });
fs.mkdirSync(path.join(home, 'claude-home'));

const invoke = (command, args) =>
  `return window.__LODEX__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`;

const { check, done } = checks();
let w;
try {
  w = await openWindow({ binary, vault, artifacts,
                         env: { ...env, TARNWICK_CLAUDE_BIN: claude, TARNWICK_VIBE_BIN: path.join(home, 'none') } });
  const { run, until, shot } = w;

  await check('the real CLI is found ready and the vault opens on the Stream', async () => {
    await until('the composer', 'return !!document.querySelector("[data-slot=composer] .ProseMirror")', 30000);
    assert.match(await run('return location.hash'), /^#\/stream/);
    const status = await run(invoke('harness_status', {}));
    assert.equal(status.version, pinned, JSON.stringify(status));
    assert.equal(status.problem, null, JSON.stringify(status));
    assert.equal(status.auth?.auth_method, 'api_key', JSON.stringify(status));
    await shot('real-cli-1-stream.png');
  });

  await check('a typed request runs as a turn whose activity and reply stream in', async () => {
    await w.ask('Draft the Q3 plan');
    await until('the request bubble', 'return [...document.querySelectorAll("[data-slot=request]")].some((e) => e.innerText.includes("Draft the Q3 plan"))');
    // While the turn runs: the reply arriving in pieces, then the Write in the activity trace.
    await until('the reply streaming in', `const t = document.querySelector("[data-slot=turn][data-running] [data-slot=live-text]");
      return t && t.innerText.startsWith("Drafting the Q3") && !t.innerText.includes("dates.")`, 60000);
    await shot('real-cli-2-streaming.png');
    const trace = await until('the Write in the activity', `const r = document.querySelector("[data-slot=turn][data-running]");
      const l = r && [...r.querySelectorAll("[data-slot=trace-line]")].map((e) => e.innerText);
      return l && l.some((t) => t.includes("q3-plan.md")) && l`, 30000);
    await shot('real-cli-3-activity.png');

    const summary = await until('the turn summary', 'const s = document.querySelector("[data-slot=turn-summary]"); return s && s.innerText', 60000);
    assert.equal(summary, '1 file changed: q3-plan.md', JSON.stringify(trace));
    const text = await run('return document.querySelector("[data-slot=turn]").innerText');
    assert.ok(text.includes('Drafting the Q3 plan with its goals, owners and dates.'), text);
    assert.ok(text.includes('The plan is in deliverables/q3-plan.md.'), text);
    assert.equal(await run('return document.querySelectorAll("[data-slot=request]").length'), 1);
    assert.equal(await run('return document.querySelectorAll("[data-slot=turn]").length'), 1);
    assert.match(fs.readFileSync(plan, 'utf8'), /Ship the new onboarding/);
    // The real CLI asked the stand-in twice: for the turn, and again with the Write's result,
    // which the front-matter hook let pass.
    const asked = fs.readFileSync(requestLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    assert.deepEqual(asked.map((r) => r.step), [0, 1]);
    assert.doesNotMatch(JSON.stringify(asked[1].last), /hook blocking error/);
    // The deliverable's card reads the document through the core.
    await w.until('the document card', 'const c = document.querySelector("[data-slot=doc-card]:not([aria-busy])"); return c && c.innerText.includes("deliverables/q3-plan.md")');
    await shot('real-cli-4-after-turn.png');
  });

  // The document card has no export menu yet, so the export goes through the page's bridge.
  await check('the deliverable exports to Word and PDF, and both read back', async () => {
    const docx = await run(invoke('export_doc', { path: 'deliverables/q3-plan.md', format: 'docx' }));
    assert.deepEqual(docx, { notes: [], path: 'exports/q3-plan.docx' });
    const pdf = await run(invoke('export_doc', { path: 'deliverables/q3-plan.md', format: 'pdf' }));
    assert.deepEqual(pdf, { notes: [], path: 'exports/q3-plan.pdf' });

    const word = spawnSync('/usr/bin/python3', ['-c',
      'import sys, docx; print("\\n".join(p.style.name + "|" + p.text for p in docx.Document(sys.argv[1]).paragraphs))',
      path.join(vault, docx.path)], { encoding: 'utf8' });
    assert.equal(word.status, 0, word.stderr);
    // The heading and the list keep their kinds in Word.
    assert.deepEqual(word.stdout.trim().split('\n'), ['Heading 1|Q3 plan', 'Normal|Ship the new onboarding before the end of September.',
                                                      'List Paragraph|Owner: Dana Reyes', 'List Paragraph|Budget: forty thousand']);

    const text = spawnSync('pdftotext', ['-layout', path.join(vault, pdf.path), '-'], { encoding: 'utf8' });
    assert.equal(text.status, 0, text.stderr);
    const flat = text.stdout.replace(/\s+/g, ' ');
    for (const s of ['Q3 plan', 'Ship the new onboarding before the end of September.', 'Owner: Dana Reyes', 'Budget: forty thousand'])
      assert.ok(flat.includes(s), `the PDF lacks "${s}":\n${text.stdout}`);
    // Kept beside the screenshots, with the PDF's first page as a picture, for a person to look at.
    fs.copyFileSync(path.join(vault, docx.path), path.join(artifacts, 'real-cli-q3-plan.docx'));
    fs.copyFileSync(path.join(vault, pdf.path), path.join(artifacts, 'real-cli-q3-plan.pdf'));
    spawnSync('pdftoppm', ['-png', '-r', '60', '-singlefile', path.join(vault, pdf.path), path.join(artifacts, 'real-cli-5-pdf-page')]);
    await shot('real-cli-5-exported.png');
  });

  await check('undo takes the plan away and leaves the exports', async () => {
    await run(`const b = [...document.querySelectorAll("[data-slot=turn] button")].find((e) => e.innerText.trim() === "Undo");
               b.click();`);
    await until('the undone line', 'return document.body.innerText.includes("Undone. Your files are back the way they were.")');
    assert.equal(fs.existsSync(plan), false);
    assert.ok(fs.existsSync(path.join(vault, 'exports', 'q3-plan.docx')));
    assert.ok(fs.existsSync(path.join(vault, 'exports', 'q3-plan.pdf')));
    assert.deepEqual(streamKinds(vault, ['request', 'turn_end', 'undo']), ['request', 'turn_end', 'undo']);
    await shot('real-cli-6-undone.png');
  });
} finally {
  if (w) await w.close();
  api.stdin.end();
}
await done(() => removeHome(home));
