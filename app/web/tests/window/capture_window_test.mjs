// The slide capture in the real window (WebKitGTK, through the shell's automation mode) on a
// fixture deck: the scene is written by the core's writer and LibreOffice opens every slide.
// usage (under a display): node capture_window_test.mjs <lodex binary> <lodex-dev binary> <out dir>
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";

const [binary, lodexDev, outArg] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, "../..");
const out = resolve(outArg || join(tmpdir(), "lodex-capture-window"));
mkdirSync(out, { recursive: true });
const home = mkdtempSync(join(tmpdir(), "capture-window-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const bundle = await build({
  entryPoints: [join(webDir, "capture/SlideCapture.ts")],
  bundle: true, format: "iife", globalName: "LodexCapture", write: false, target: "es2022", logLevel: "silent",
});

const port = await new Promise((res) => {
  const s = createServer();
  s.listen(0, "127.0.0.1", () => {
    const { port: p } = s.address();
    s.close(() => res(p));
  });
});
const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config") },
  stdio: ["ignore", "inherit", "inherit"],
});
const base = `http://127.0.0.1:${port}`;
async function wd(method, url, body) {
  const r = await fetch(base + url, { method, headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body) });
  const j = await r.json();
  if (!r.ok) throw new Error(`${method} ${url}: ${JSON.stringify(j.value)}`);
  return j.value;
}

// The window's process, the driver's child running our binary: ended by its id afterwards.
function windowPid() {
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === driver.pid && readlinkSync(`/proc/${pid}/exe`) === realpathSync(binary)) return Number(pid);
    } catch {}
  }
  return null;
}

let code = 1;
let windowProcess = null;
try {
  for (let i = 0; ; ++i) {
    try {
      await fetch(base + "/status");
      break;
    } catch (e) {
      if (i > 100) throw e;
      await sleep(100);
    }
  }
  const { sessionId: id } = await wd("POST", "/session", { capabilities: { alwaysMatch: {
    "webkitgtk:browserOptions": { binary, args: ["--automation"] } } } });
  windowProcess = windowPid();
  await wd("POST", `/session/${id}/url`, { url: "lodex://app/index.html" });
  const deck = readFileSync(join(webDir, "tests/browser/decks/hidden.html"), "utf8");
  // The capture runs in the app's own page, under its content-security policy.
  const r = await wd("POST", `/session/${id}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      ${bundle.outputFiles[0].text}
      LodexCapture.SlideCapture(arguments[0]).then((scene) => done({ scene }), (e) => done({ err: String(e && e.message || e) }));`,
    args: [deck],
  });
  assert.equal(r.err, undefined, r.err);
  const scene = r.scene;
  assert.equal(scene.slides.length, 3);
  assert.deepEqual(scene.slides.map((s) => s.notes), [["Open with the headline."], [], ["Close on the ask."]]);
  assert.deepEqual(scene.slides.map((s) => s.background), ["0B1020", "0B1020", "FAFAFA"]);
  const heading = scene.slides[0].items.find((i) => i.kind === "text");
  assert.equal(heading.paragraphs[0].runs[0].text, "One");
  assert.equal(heading.paragraphs[0].runs[0].size, 48);

  const sceneFile = join(out, "window-deck.scene.json");
  const pptx = join(out, "window-deck.pptx");
  writeFileSync(sceneFile, JSON.stringify(scene));
  execFileSync(lodexDev, ["export", "scene", sceneFile, pptx], { stdio: "pipe" });
  const lo = mkdtempSync(join(tmpdir(), "capture-lo-"));
  try {
    execFileSync("soffice", [`-env:UserInstallation=file://${lo}`, "--headless", "--convert-to", "pdf", "--outdir", out, pptx],
      { stdio: "pipe", timeout: 120_000 });
  } finally {
    rmSync(lo, { recursive: true, force: true });
  }
  assert.match(execFileSync("pdfinfo", [join(out, "window-deck.pdf")], { encoding: "utf8" }), /^Pages:\s+3$/m);
  await wd("DELETE", `/session/${id}`).catch(() => {});
  console.log("ok - the capture in the real window exports a PowerPoint file that LibreOffice opens with 3 slides");
  code = 0;
} catch (e) {
  console.log(`not ok - the capture in the real window\n${e.stack || e}`);
} finally {
  if (windowProcess) {
    try {
      process.kill(windowProcess);
    } catch {}
  }
  driver.kill();
  rmSync(home, { recursive: true, force: true });
}
process.exit(code);
