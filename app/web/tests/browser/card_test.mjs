// The artifact card in Chromium against the demo backend: exports as PowerPoint through the
// slide capture and as HTML, the export list, failures, citation state and reloading.
// usage: node card_test.mjs [DIST_DIR [SCREENSHOT_DIR]]   (the page's styles come from DIST_DIR)
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { chromium } from "playwright-core";
import { cases, chromiumOptions, distAndShots } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const { dist, shots } = distAndShots(process.argv);

const bundle = await build({
  entryPoints: [join(here, "cardHarness.tsx")],
  bundle: true, format: "esm", write: false, target: "es2022", jsx: "automatic", logLevel: "silent",
  define: { "process.env.NODE_ENV": '"production"' },
});
const styles = [...readFileSync(join(dist, "index.html"), "utf8").matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join("\n");
const page0 = (js) => `<!doctype html><html lang="en" class="dark"><head><meta charset="utf-8"><style>${styles}</style></head>
<body><div id="root"></div><script type="module">${js.replace(/<\/script/g, "<\\/script")}</script></body></html>`;
const harness = page0(bundle.outputFiles[0].text);

const { check, finish } = cases();

const SAMPLE = "artifacts/q3-board-slide.html";
const REPORT = `<!doctype html><html><head><title>Report</title></head><body><article class="report">
<p>Revenue <span data-cite="q:Q1#r1c2" data-label="EMEA revenue">1.2m</span></p><figure data-query="Q2"></figure></article></body></html>`;

const profile = mkdtempSync(join(tmpdir(), "card-"));
const context = await chromium.launchPersistentContext(profile, { ...chromiumOptions, viewport: { width: 1100, height: 700 } });
await context.route("http://card.test/**", (route) => route.fulfill({ body: harness, contentType: "text/html" }));
const app = readFileSync(join(dist, "index.html"), "utf8");
await context.route("http://app.test/**", (route) => route.fulfill({ body: app, contentType: "text/html" }));

async function open(setup = {}, path = SAMPLE) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.addInitScript((answers) => {
    Object.defineProperty(window, "cardTest", {
      configurable: true,
      set(v) {
        Object.assign(v.answers, answers);
        Object.defineProperty(window, "cardTest", { value: v, writable: true });
      },
    });
  }, setup);
  await page.goto(`http://card.test/?path=${encodeURIComponent(path)}`);
  await page.locator("[data-slot=artifact-card] h3").waitFor();
  return { page, errors };
}
const calls = (page, command) => page.evaluate((c) => window.cardTest.calls.filter((x) => x.command === c), command);
const menuItems = async (page) => {
  await page.getByRole("button", { name: "More options" }).click();
  const items = page.getByRole("menuitem");
  await items.first().waitFor();
  return items;
};

try {
  await check("a deck exports to PowerPoint through the slide capture, and the export list marks it", async () => {
    const { page, errors } = await open();
    const card = page.locator("[data-slot=artifact-card]");
    await card.getByRole("heading", { name: "Q3 at a glance" }).waitFor();
    await card.getByText(SAMPLE, { exact: true }).waitFor();
    const items = await menuItems(page);
    assert.deepEqual(await items.allInnerTexts(), ["Export as PowerPoint", "Export as HTML"]);
    await page.getByRole("menuitem", { name: "Export as PowerPoint" }).click();
    await card.getByRole("status").filter({ hasText: "Exported" }).waitFor();
    await card.getByText("exports/q3-board-slide.pptx").waitFor();
    const [call] = await calls(page, "export_artifact_scene");
    assert.equal(call.args.path, SAMPLE);
    const scene = call.args.scene;
    assert.deepEqual([scene.width, scene.height, scene.title, scene.slides.length], [1280, 720, "Q3 at a glance", 1]);
    const text = JSON.stringify(scene.slides[0].items);
    assert.ok(text.includes("Q3 at a glance"), "the slide's heading is measured");
    assert.deepEqual((await calls(page, "prepare_artifact_capture")).map((c) => c.args.path), [SAMPLE]);
    assert.equal(await page.locator("iframe").count(), 0, "the capture frame is gone");
    await page.screenshot({ path: join(shots, "artifact-card-exported.png") });
    // The mark lasts three seconds.
    await card.getByText("Exported", { exact: true }).waitFor({ state: "detached", timeout: 5000 });
    assert.deepEqual(errors, []);
  });

  await check("a page without slides offers only HTML; its export lands in the list; citations are counted", async () => {
    const { page, errors } = await open({ [`read_artifact artifacts/report.html`]: { value: REPORT },
      [`artifact_meta artifacts/report.html`]: { fail: "no such artifact" } }, "artifacts/report.html");
    const card = page.locator("[data-slot=artifact-card]");
    await card.getByRole("heading", { name: "report" }).waitFor();
    const items = await menuItems(page);
    assert.deepEqual(await items.allInnerTexts(), ["Export as HTML"]);
    await page.getByRole("menuitem", { name: "Export as HTML" }).click();
    await card.getByText("exports/report.html").waitFor();
    assert.deepEqual((await calls(page, "export_artifact")).map((c) => c.args), [{ path: "artifacts/report.html", format: "html" }]);
    await card.getByText("2 cited numbers").waitFor();
    assert.equal(await card.locator("[data-slot=stale-notice]").count(), 0);
    assert.deepEqual(errors, []);
  });

  await check("a failed capture says why and tries again; while it runs the menu button is disabled and reads Exporting", async () => {
    const { page } = await open({ [`prepare_artifact_capture ${SAMPLE}`]: { value: "<html><body><p>no slides</p></body></html>" } });
    const card = page.locator("[data-slot=artifact-card]");
    await (await menuItems(page)).first().waitFor();
    await page.getByRole("menuitem", { name: "Export as PowerPoint" }).click();
    const alert = card.getByRole("alert");
    await alert.getByText("Couldn’t export it.").waitFor();
    await alert.getByText("this artifact has no .slide sections to export to PowerPoint").waitFor();
    await page.screenshot({ path: join(shots, "artifact-card-export-failed.png") });
    // Try again with a capture that works, held at the core's write.
    await page.evaluate((p) => {
      delete window.cardTest.answers[`prepare_artifact_capture ${p}`];
      window.cardTest.hold = new Promise((r) => (window.releaseExport = r));
    }, SAMPLE);
    await alert.getByRole("button", { name: "Try again" }).click();
    const busy = page.getByRole("button", { name: "Exporting" });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    assert.equal(await busy.getAttribute("aria-busy"), "true");
    await card.getByRole("status").filter({ hasText: "Exporting to PowerPoint…" }).waitFor();
    assert.equal(await card.getByRole("alert").count(), 0, "the error is cleared while it runs again");
    await page.evaluate(() => window.releaseExport());
    await card.getByText("exports/q3-board-slide.pptx").waitFor();
    await page.getByRole("button", { name: "More options" }).waitFor();
  });

  await check("stale citations show the notice; a stale query reference alone opens an empty refresh panel", async () => {
    const { page } = await open({ [`stale_queries ${SAMPLE}`]: { value: ["Q3"] } });
    const card = page.locator("[data-slot=artifact-card]");
    await card.getByText("Source updated: a cited number comes from a file that has changed since.").waitFor();
    await card.getByRole("button", { name: "Refresh" }).click();
    await card.getByRole("region", { name: "Refresh" }).or(card.locator("section")).first().waitFor();
    assert.equal(await card.locator("[data-slot=stale-notice]").count(), 0);
    await page.screenshot({ path: join(shots, "artifact-card-refresh.png") });

    const r = await open({ [`read_artifact artifacts/report.html`]: { value: REPORT }, [`stale_queries artifacts/report.html`]: { value: ["Q2"] } },
      "artifacts/report.html");
    const c2 = r.page.locator("[data-slot=artifact-card]");
    await c2.getByText("Source updated: a cited number comes").waitFor();
    await c2.getByRole("button", { name: "Refresh" }).click();
    await c2.getByText("Nothing in the document has changed.", { exact: false }).waitFor();
    assert.equal(await c2.locator("tbody tr").count(), 0);
  });

  await check("a change under brand/ reloads the card; a change to another artifact does not; read and open failures", async () => {
    const { page } = await open();
    const reads = async () => (await calls(page, "read_artifact")).length;
    await page.waitForFunction(() => window.cardTest.calls.some((c) => c.command === "stale_queries"));
    const before = await reads();
    await page.evaluate(() => window.cardTest.setVersion({ n: 1, paths: ["artifacts/other.html"] }));
    await page.waitForTimeout(200);
    assert.equal(await reads(), before);
    await page.evaluate(() => window.cardTest.setVersion({ n: 2, paths: ["brand/brand.md"] }));
    await page.waitForFunction((b) => window.cardTest.calls.filter((c) => c.command === "read_artifact").length > b, before);
    await page.evaluate((p) => {
      window.cardTest.answers[`read_artifact ${p}`] = { fail: "file not found" };
      window.cardTest.answers[`open_doc ${p}`] = { fail: "no application" };
      window.cardTest.setVersion({ n: 3, paths: [p] });
    }, SAMPLE);
    const card = page.locator("[data-slot=artifact-card]");
    await card.getByText(`Couldn’t read ${SAMPLE}. If it moved, find it under All files.`).waitFor();
    await card.getByRole("heading", { name: "Q3 at a glance" }).waitFor();
    await card.getByRole("button", { name: "Open" }).click();
    await card.getByText(`Couldn’t open ${SAMPLE}. Open it from the vault folder instead.`).waitFor();
    await page.evaluate((p) => delete window.cardTest.answers[`open_doc ${p}`], SAMPLE);
    await card.getByRole("button", { name: "Open" }).click();
    await card.getByRole("alert").waitFor({ state: "detached" });
    assert.deepEqual((await calls(page, "open_doc")).map((c) => c.args.path), [SAMPLE, SAMPLE]);
  });
  await check("in the app, an artifact's own page is its card, and its PowerPoint export lands in the list", async () => {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`http://app.test/#/doc/${encodeURIComponent(SAMPLE)}`);
    const card = page.locator("[data-slot=artifact-card]");
    await card.getByRole("heading", { name: "Q3 at a glance" }).waitFor();
    await card.getByRole("button", { name: "More options" }).click();
    await page.getByRole("menuitem", { name: "Export as PowerPoint" }).click();
    await card.getByText("exports/q3-board-slide.pptx").waitFor();
    await page.screenshot({ path: join(shots, "artifact-page.png") });
    assert.deepEqual(errors, []);
  });
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}

finish(`screenshots in ${shots}`);
