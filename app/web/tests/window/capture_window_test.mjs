// The slide capture in the real window (WebKitGTK, through the shell's automation mode) on a
// fixture deck: the scene is written by the core's writer and LibreOffice opens every slide.
// usage (under a display): node capture_window_test.mjs <lodex binary> <lodex-dev binary> <out dir>
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { newSession, removeHome, startDriver, tempHome, windowProcess } from "../../../shell/tests/e2e/window.mjs";
import { captureScript, sceneToPdf } from "../capture.mjs";

const [binary, lodexDev, outArg] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, "../..");
const out = resolve(outArg || join(tmpdir(), "lodex-capture-window"));
mkdirSync(out, { recursive: true });
const { home, env } = tempHome();
const script = await captureScript();

let code = 1;
let driver = null;
let windowPid = null;
try {
  let wd;
  ({ driver, wd } = await startDriver(env));
  const id = await newSession(wd, binary, ["--automation"]);
  windowPid = windowProcess(driver, binary);
  await wd("POST", `/session/${id}/url`, { url: "lodex://app/index.html" });
  const deck = readFileSync(join(webDir, "tests/browser/decks/hidden.html"), "utf8");
  // The capture runs in the app's own page, under its content-security policy.
  const r = await wd("POST", `/session/${id}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      ${script}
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

  assert.match(sceneToPdf(lodexDev, scene, out, "window-deck"), /^Pages:\s+3$/m);
  await wd("DELETE", `/session/${id}`).catch(() => {});
  console.log("ok - the capture in the real window exports a PowerPoint file that LibreOffice opens with 3 slides");
  code = 0;
} catch (e) {
  console.log(`not ok - the capture in the real window\n${e.stack || e}`);
} finally {
  if (windowPid) {
    try {
      process.kill(windowPid);
    } catch {}
  }
  driver?.kill();
  await removeHome(home);
}
process.exit(code);
