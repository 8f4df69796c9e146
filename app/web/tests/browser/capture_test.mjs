// The slide capture in Chromium over the fixture decks in decks/, and one captured scene
// written by the core's scene writer and opened by LibreOffice.
// usage: node capture_test.mjs [OUT_DIR [LODEX_DEV]]   (without LODEX_DEV the PowerPoint case is skipped)
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { captureScript, sceneToPdf } from "../capture.mjs";
import { cases, chromiumOptions } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(tmpdir(), "lodex-capture"));
const lodexDev = process.argv[3] || process.env.LODEX_DEV || "";
mkdirSync(out, { recursive: true });
const deck = (name) => readFileSync(join(here, "decks", name), "utf8");

const harness = `<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>${await captureScript()}</script></body></html>`;

const { check, finish } = cases();

const profile = mkdtempSync(join(tmpdir(), "capture-"));
const context = await chromium.launchPersistentContext(profile, { ...chromiumOptions, viewport: { width: 1280, height: 800 } });
const page = await context.newPage();
const errors = [];
page.on("pageerror", (e) => errors.push(String(e)));
await page.route("http://capture.test/**", (route) => route.fulfill({ body: harness, contentType: "text/html" }));
await page.goto("http://capture.test/");

const capture = (html, title = "") =>
  page.evaluate(async ([h, t]) => {
    try {
      return { scene: await window.LodexCapture.SlideCapture(h, t) };
    } catch (e) {
      return { error: String(e.message ?? e) };
    }
  }, [html, title]);
const scene = async (name, title) => {
  const r = await capture(deck(name), title);
  assert.equal(r.error, undefined, `${name}: ${r.error}`);
  return r.scene;
};
// Pixels of a captured PNG at the given points, and its size.
const pixels = (data, points) =>
  page.evaluate(async ([d, pts]) => {
    const img = new Image();
    img.src = "data:image/png;base64," + d;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext("2d");
    ctx.drawImage(img, 0, 0);
    return { w: c.width, h: c.height, px: pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data)) };
  }, [data, points]);
const framesLeft = () => page.evaluate(() => document.querySelectorAll("iframe").length);
const near = (a, b, eps = 1.5) => Math.abs(a - b) <= eps;
const at = (items, kind, x, y) => items.filter((i) => i.kind === kind && near(i.x, x, 10) && near(i.y, y, 10));
const textOf = (item) => item.paragraphs.map((p) => p.runs.map((r) => r.text).join("")).join("\n");
const texts = (items) => items.filter((i) => i.kind === "text").map(textOf);
const scenes = [];

try {
  await check("slides hidden until active are all captured, a nested slide is not a slide of its own, notes land in notes", async () => {
    const s = await scene("hidden.html");
    scenes.push(s);
    assert.equal(s.slides.length, 3, "the deck's script never ran");
    assert.deepEqual(s.slides.map((sl) => texts(sl.items)[0]), ["One", "Two", "Three"]);
    assert.ok(texts(s.slides[1].items).includes("Nested inside two"), "the nested slide is part of its parent");
    assert.deepEqual(s.slides[0].notes, ["Open with the headline."]);
    assert.deepEqual(s.slides[1].notes, []);
    assert.deepEqual(s.slides[2].notes, ["Close on the ask."]);
    assert.ok(texts(s.slides[2].items).includes("Not a note: shown on the slide."));
    assert.ok(!JSON.stringify(s.slides[0].items).includes("Open with"), "notes are not drawn on the slide");
    // The deck's own title; the dark page colour shows through transparent slides.
    assert.equal(s.title, "Quarterly review");
    assert.deepEqual(s.slides.map((sl) => sl.background), ["0B1020", "0B1020", "FAFAFA"]);
    assert.equal(s.width, 1280);
    assert.equal(s.height, 720);
    assert.equal((await scene("hidden.html", "Board deck")).title, "Board deck");
    assert.equal(await framesLeft(), 0, "the frame is removed");
  });

  await check("text: a bold word gives three runs, like spans join, list numbers, icons split a paragraph", async () => {
    const s = await scene("text.html");
    scenes.push(s);
    const items = s.slides[0].items;
    const [bold] = at(items, "text", 80, 60);
    assert.ok(bold, "the paragraph is one text item");
    assert.deepEqual(bold.paragraphs[0].runs.map((r) => [r.text, r.bold]), [["Revenue ", false], ["grew", true], [" by a third", false]]);
    const run = bold.paragraphs[0].runs[0];
    assert.deepEqual({ font: run.font, size: run.size, color: run.color, italic: run.italic, underline: run.underline, ls: run.letter_spacing },
      { font: "Inter", size: 24, color: { hex: "111827", alpha: 1 }, italic: false, underline: false, ls: 0 });
    assert.equal(bold.paragraphs[0].line_height, 1.5);
    assert.equal(bold.paragraphs[0].align, "start");
    assert.equal(bold.valign, "top");
    assert.ok(near(bold.w, 608), `text box widened by 8: ${bold.w}`);
    const [same] = at(items, "text", 80, 120);
    assert.deepEqual(same.paragraphs[0].runs.map((r) => r.text), ["Two spans"]);
    const list = texts(items).filter((t) => /^\d\. /.test(t));
    assert.deepEqual(list, ["1. First", "2. Second", "3. Third item"]);
    // "Growth <svg/> up": two loose text items and a PNG of the icon between them.
    const growth = items.findIndex((i) => i.kind === "text" && textOf(i) === "Growth");
    assert.ok(growth >= 0, "the text before the icon is its own item");
    assert.equal(items[growth + 1].kind, "image");
    assert.equal(items[growth + 1].ext, "png");
    assert.ok(near(items[growth + 1].w, 24) && near(items[growth + 1].h, 24));
    const icon = await pixels(items[growth + 1].data, [[24, 24], [1, 1]]);
    assert.deepEqual([icon.w, icon.h], [48, 48], "rasterised at twice the size");
    assert.deepEqual(icon.px[0], [22, 163, 74, 255], "the circle's fill survives");
    assert.equal(icon.px[1][3], 0, "outside the circle is transparent");
    assert.equal(textOf(items[growth + 2]), "up");
    assert.equal(texts(items).find((t) => t === "code sample") && at(items, "text", 700, 140)[0].paragraphs[0].runs[0].font, "Menlo");
    assert.ok(!texts(items).includes("almost invisible"), "opacity 0.005 is skipped");
    const [zero] = at(items, "text", 700, 260);
    assert.equal(textOf(zero), "opacity zero");
    assert.equal(zero.paragraphs[0].runs[0].color.alpha, 1, "opacity 0 counts as opaque");
    const [center] = at(items, "text", 76, 400);
    assert.equal(center.valign, "middle");
    assert.equal(center.paragraphs[0].align, "center");
    assert.ok(texts(items).includes("Net Revenue"));
    const [br] = at(items, "text", 80, 520);
    assert.deepEqual(br.paragraphs.map((p) => p.runs[0].text), ["Line one", "Line two"]);
  });

  await check("boxes: one thin rectangle for a bottom border, a stroke for equal borders, no fill for transparent, wide colours kept", async () => {
    const s = await scene("boxes.html");
    scenes.push(s);
    assert.equal(s.slides[0].background, "123456", "the first colour of the slide's gradient");
    const items = s.slides[0].items;
    const under = at(items, "shape", 40, 139);
    assert.equal(under.length, 1);
    assert.deepEqual(under[0], { kind: "shape", x: 40, y: 139, w: 200, h: 1, fill: { hex: "E11D48", alpha: 1 }, radius: 0 });
    assert.equal(at(items, "shape", 40, 40).length, 0, "no outlined shape for a bottom border");
    const [framed] = at(items, "shape", 300, 40);
    assert.deepEqual(framed, { kind: "shape", x: 300, y: 40, w: 200, h: 100, radius: 12,
      fill: { hex: "EEEEEE", alpha: 1 }, stroke: { color: { hex: "0000FF", alpha: 1 }, width: 2 } });
    for (const [x, y] of [[560, 40], [820, 40], [40, 200]]) assert.equal(at(items, "shape", x, y).length, 0, `no fill at ${x},${y}`);
    assert.deepEqual(at(items, "shape", 300, 200)[0].fill, { hex: "FF0000", alpha: 1 }, "oklch() keeps its colour");
    assert.deepEqual(at(items, "shape", 560, 200)[0].fill, { hex: "FF0000", alpha: 1 }, "lab() keeps its colour");
    assert.deepEqual(at(items, "shape", 820, 200)[0].fill, { hex: "00FF00", alpha: 0.5 });
    const [edge] = at(items, "shape", 1200, 600);
    assert.deepEqual([edge.w, edge.h], [80, 100], "cut to the slide");
    assert.equal(at(items, "shape", 40, 400).length, 0);
  });

  await check("images: cover is cropped to its box, contain letterboxed, rounded, cut at the slide edge; SVG and backgrounds drawn", async () => {
    const s = await scene("images.html");
    scenes.push(s);
    const items = s.slides[0].items;
    const [cover] = at(items, "image", 100, 100);
    assert.deepEqual([cover.w, cover.h, cover.ext], [100, 100, "png"]);
    const c = await pixels(cover.data, [[2, 2], [100, 100], [197, 197]]);
    assert.deepEqual([c.w, c.h], [200, 200]);
    for (const p of c.px) assert.deepEqual(p, [0, 255, 0, 255], "only the middle stripe shows");
    const [contain] = at(items, "image", 300, 100);
    const k = await pixels(contain.data, [[100, 10], [10, 100], [190, 100]]);
    assert.equal(k.px[0][3], 0, "above the letterboxed picture is empty");
    assert.deepEqual(k.px[1], [255, 0, 0, 255]);
    assert.deepEqual(k.px[2], [0, 0, 255, 255]);
    const [round] = at(items, "image", 500, 100);
    const r = await pixels(round.data, [[3, 3], [100, 100]]);
    assert.equal(r.px[0][3], 0, "the corner is cut by the 50% radius");
    assert.deepEqual(r.px[1], [0, 255, 0, 255]);
    const [off] = at(items, "image", 1230, 100);
    assert.equal(off.w, 50, "cut at the slide's right edge");
    const o = await pixels(off.data, [[2, 100]]);
    assert.equal(o.w, 100);
    assert.deepEqual(o.px[0], [255, 0, 0, 255], "the visible part is the picture's left");
    const [icon] = at(items, "image", 100, 300);
    const i = await pixels(icon.data, [[48, 48]]);
    assert.deepEqual(i.px[0], [37, 99, 235, 255], "a fill from the page's style sheet is kept");
    const [bg] = at(items, "image", 300, 300);
    const b = await pixels(bg.data, [[10, 50], [290, 50]]);
    assert.deepEqual(b.px[0], [255, 0, 0, 255]);
    assert.deepEqual(b.px[1], [0, 0, 255, 255]);
    const second = s.slides[1].items;
    assert.equal(second.length, 1);
    assert.deepEqual([second[0].kind, second[0].x, second[0].y, second[0].w, second[0].h], ["image", 0, 0, 1280, 720]);
  });

  await check("a table keeps its spans, widths, fills, borders and cell alignment", async () => {
    const s = await scene("table.html");
    scenes.push(s);
    const [t] = s.slides[0].items;
    assert.equal(t.kind, "table");
    assert.deepEqual([t.x, t.y, t.w], [100, 100, 600]);
    assert.equal(t.col_widths.length, 3);
    assert.ok(near(t.col_widths.reduce((a, b) => a + b, 0), 600, 2));
    assert.deepEqual(t.rows.map((r) => r.cells.map((c) => [c.runs.map((x) => x.text).join(""), c.col_span, c.row_span])), [
      [["Region and quarter", 2, 1], ["Revenue", 1, 1]],
      [["EMEA", 1, 2], ["Q2", 1, 1], ["1.2 m", 1, 1]],
      [["Q3", 1, 1], ["1.3 m", 1, 1]],
    ]);
    const head = t.rows[0].cells[0];
    assert.deepEqual(head.fill, { hex: "1E3A8A", alpha: 1 });
    assert.deepEqual(head.border, { color: { hex: "111111", alpha: 1 }, width: 2 });
    assert.equal(head.align, "left");
    assert.equal(head.runs[0].font, "Georgia");
    assert.equal(t.rows[1].cells[2].align, "right");
    assert.deepEqual(t.rows[1].cells[2].runs.map((r) => r.bold), [false, true]);
    assert.ok(t.rows.every((r) => r.height >= 24));
  });

  await check("a page without slides gives its sentence, and the frame is removed", async () => {
    assert.deepEqual(await capture(deck("none.html")), { error: "this artifact has no .slide sections to export to PowerPoint" });
    assert.deepEqual(await capture(""), { error: "this artifact has no .slide sections to export to PowerPoint" });
    assert.equal(await framesLeft(), 0, "the frame is removed");
  });

  await check("the scene is written by the core and LibreOffice opens it with every slide", async () => {
    if (!lodexDev) {
      console.log("# skipped: no lodex-dev given");
      return;
    }
    const all = { width: 1280, height: 720, title: "Fixture decks", slides: scenes.flatMap((s) => s.slides) };
    assert.equal(all.slides.length, 8);
    assert.match(sceneToPdf(lodexDev, all, out, "fixture-decks"), /^Pages:\s+8$/m);
  });

  assert.deepEqual(errors, []);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}

finish(`output in ${out}`);
