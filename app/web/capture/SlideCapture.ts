// Measures an HTML slide deck as a browser lays it out: each top-level `.slide` is forced to
// 1280 × 720 in a hidden frame without scripts, and its boxes, pictures, text and tables
// become the items of a slide scene, in paint order.
import { firstGradientColor, parseColor, withAlpha } from "./color";
import { drawImage, rasteriseSvg } from "./images";
import { collapseWs, makeRun, type RunStyle, trimWs } from "./runs";
import {
  type Box, clipBox, type MeasuredScene, type SceneColor, type SceneItem, type SceneSlide, type ShapeItem,
  SLIDE_H, SLIDE_W, type TableCell, type TableItem, type TableRow,
} from "./scene";
import {
  canBeOneTextBox, isHidden, isNotes, isSvg, NOTES_SELECTOR, runsOf, SKIPPED, sides, sideWidth, styleOf, tagOf, textBox,
} from "./text";

export const CAPTURE_ERRORS = {
  timeout: "timed out loading slide layout",
  noFrame: "couldn’t access slide layout frame",
  noSlides: "this artifact has no .slide sections to export to PowerPoint",
} as const;

const LOAD_TIMEOUT_MS = 5000;
const FONTS_TIMEOUT_MS = 1000;
const IMAGE_TIMEOUT_MS = 2000;

const CAPTURE_CSS = [
  "html,body{margin:0!important;padding:0!important;background:transparent!important}",
  ".slide{position:relative!important;width:1280px!important;min-width:1280px!important;max-width:1280px!important;" +
    "height:720px!important;min-height:720px!important;max-height:720px!important;box-sizing:border-box!important;" +
    "overflow:hidden!important;transform:none!important;opacity:1!important;visibility:visible!important}",
  ".slide aside.notes,.slide .notes[data-notes]{display:none!important}",
  "*,*::before,*::after{animation:none!important;transition:none!important}",
].join("\n");

// The deck with the capture style before its first </head>, or at the very start.
export function withCaptureStyle(html: string): string {
  const tag = `<style data-lodex-capture>\n${CAPTURE_CSS}\n</style>`;
  const at = html.search(/<\/head>/i);
  return at < 0 ? tag + html : html.slice(0, at) + tag + html.slice(at);
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const bounded = (p: Promise<unknown>, ms: number) => Promise.race([p.catch(() => undefined), sleep(ms)]);

function loadFrame(frame: HTMLIFrameElement, html: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(CAPTURE_ERRORS.timeout)), LOAD_TIMEOUT_MS);
    frame.addEventListener("load", () => {
      clearTimeout(timer);
      resolve();
    }, { once: true });
    frame.srcdoc = withCaptureStyle(html);
    document.body.appendChild(frame);
  });
}

function waitImage(img: HTMLImageElement): Promise<unknown> {
  if (img.complete) return Promise.resolve();
  return bounded(new Promise((r) => {
    img.addEventListener("load", r, { once: true });
    img.addEventListener("error", r, { once: true });
  }), IMAGE_TIMEOUT_MS);
}

// The address of the first url() of a background image, when it is a data URI.
export function dataUriOf(backgroundImage: string): string | null {
  const m = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\)/i.exec(backgroundImage);
  const url = m ? (m[1] ?? m[2] ?? m[3] ?? "") : "";
  return url.startsWith("data:") ? url : null;
}

// A top-left corner radius; a percentage is of the box's width, as the engine draws it.
function radiusOf(cs: CSSStyleDeclaration, width: number): number {
  const raw = cs.borderTopLeftRadius.trim().split(/\s+/)[0] ?? "";
  const v = parseFloat(raw);
  if (!Number.isFinite(v)) return 0;
  return raw.endsWith("%") ? (v / 100) * width : v;
}

const fitOf = (cs: CSSStyleDeclaration) => (cs.backgroundSize === "contain" ? "contain" : "cover");

function opacityOf(cs: CSSStyleDeclaration): number {
  const v = parseFloat(cs.opacity);
  return v > 0 ? v : 1; // 0 or unreadable counts as opaque: hidden by opacity alone still exports
}

class SlideWalker {
  items: SceneItem[] = [];
  private origin: DOMRect;

  constructor(slide: Element) {
    this.origin = slide.getBoundingClientRect();
  }

  rel(r: DOMRect): Box {
    return { x: r.left - this.origin.left, y: r.top - this.origin.top, w: r.width, h: r.height };
  }

  private push(item: SceneItem | null) {
    if (item) this.items.push(item);
  }

  async backgroundImage(cs: CSSStyleDeclaration, box: Box, radius: number, opacity: number) {
    const uri = dataUriOf(cs.backgroundImage);
    if (uri) this.push(await drawImage(uri, box, fitOf(cs), radius, opacity));
  }

  async walk(el: Element, inherited: number): Promise<void> {
    const tag = tagOf(el);
    if (SKIPPED.has(tag) || isNotes(el)) return;
    const cs = styleOf(el);
    if (isHidden(cs)) return;
    const opacity = inherited * opacityOf(cs);
    if (opacity <= 0.01) return;
    const r = el.getBoundingClientRect();
    if (r.width <= 0.5 || r.height <= 0.5) return;
    const o = this.origin;
    if (r.right <= o.left || r.left >= o.right || r.bottom <= o.top || r.top >= o.bottom) return;
    const box = this.rel(r);
    if (isSvg(el)) {
      this.push(await rasteriseSvg(el, box, opacity));
      return;
    }
    if (tag === "IMG") {
      const img = el as HTMLImageElement;
      const src = img.currentSrc || img.getAttribute("src") || "";
      if (src) this.push(await drawImage(src, box, cs.objectFit || "fill", radiusOf(cs, box.w), opacity));
      return;
    }
    if (tag === "TABLE") {
      this.push(this.table(el, box, opacity));
      return;
    }
    this.boxOf(cs, box, opacity);
    await this.backgroundImage(cs, box, radiusOf(cs, box.w), opacity);
    if (canBeOneTextBox(el)) {
      this.push(textBox(el, box, opacity));
      return;
    }
    for (const child of Array.from(el.childNodes)) {
      if (child.nodeType === 3) this.push(this.looseText(el, cs, child as Text, opacity));
      else if (child.nodeType === 1) await this.walk(child as Element, opacity);
    }
  }

  // A text node beside other content: its own one-run text item.
  private looseText(el: Element, cs: CSSStyleDeclaration, node: Text, opacity: number): SceneItem | null {
    const text = trimWs(collapseWs(node.nodeValue ?? ""));
    if (!text) return null;
    const range = el.ownerDocument.createRange();
    range.selectNodeContents(node);
    const b = this.rel(range.getBoundingClientRect());
    const clip = clipBox({ x: b.x, y: b.y, w: b.w + 8, h: b.h + 4 });
    if (!clip) return null;
    const run = makeRun(text, cs as unknown as RunStyle, opacity);
    if (!run) return null;
    return {
      kind: "text", ...clip, valign: "top",
      paragraphs: [{ align: cs.textAlign || "left", space_after: 0, runs: [run] }],
    };
  }

  // An element's background and borders.
  private boxOf(cs: CSSStyleDeclaration, box: Box, opacity: number) {
    const clip = clipBox(box);
    if (!clip) return;
    const fill = withAlpha(parseColor(cs.backgroundColor), opacity) ?? firstGradientColor(cs.backgroundImage);
    const radius = radiusOf(cs, box.w);
    const edges: { side: (typeof sides)[number]; width: number; color: SceneColor }[] = [];
    for (const side of sides) {
      const width = sideWidth(cs, side);
      if (width <= 0) continue;
      const color = withAlpha(parseColor(cs.getPropertyValue(`border-${side.toLowerCase()}-color`)), opacity);
      if (color) edges.push({ side, width, color });
    }
    const top = edges[0];
    const uniform = edges.length === 4 && top!.side === "Top" &&
      edges.every((e) => Math.abs(e.width - top!.width) <= 0.5 && e.color.hex === top!.color.hex);
    if (fill || uniform) {
      const shape: ShapeItem = { kind: "shape", ...clip, radius };
      if (fill) shape.fill = fill;
      if (uniform) shape.stroke = { color: top!.color, width: top!.width };
      this.items.push(shape);
    }
    if (uniform) return;
    for (const e of edges) {
      const t = Math.max(1, e.width);
      const r: Box =
        e.side === "Top" ? { x: clip.x, y: clip.y, w: clip.w, h: t }
        : e.side === "Bottom" ? { x: clip.x, y: clip.y + clip.h - t, w: clip.w, h: t }
        : e.side === "Left" ? { x: clip.x, y: clip.y, w: t, h: clip.h }
        : { x: clip.x + clip.w - t, y: clip.y, w: t, h: clip.h };
      const cut = clipBox(r);
      if (cut) this.items.push({ kind: "shape", ...cut, fill: e.color, radius: 0 });
    }
  }

  private table(el: Element, box: Box, opacity: number): TableItem | null {
    const clip = clipBox(box);
    if (!clip) return null;
    const rows: TableRow[] = [];
    let colWidths: number[] = [];
    for (const tr of Array.from(el.querySelectorAll("tr"))) {
      const cellEls = Array.from(tr.children).filter((c) => tagOf(c) === "TH" || tagOf(c) === "TD");
      if (cellEls.length === 0) continue;
      const widths: number[] = [];
      const cells = cellEls.map((c) => {
        const cs = styleOf(c);
        const td = c as HTMLTableCellElement;
        const colSpan = Math.max(1, td.colSpan || 1);
        const rowSpan = Math.max(1, td.rowSpan || 1);
        const w = c.getBoundingClientRect().width / colSpan;
        for (let i = 0; i < colSpan; i++) widths.push(w);
        const cell: TableCell = { runs: runsOf(c, opacity), align: cs.textAlign || "left", col_span: colSpan, row_span: rowSpan };
        const fill = withAlpha(parseColor(cs.backgroundColor), opacity);
        if (fill) cell.fill = fill;
        const bw = sideWidth(cs, "Bottom") || sideWidth(cs, "Top");
        const bc = parseColor(cs.borderBottomColor) ?? parseColor(cs.borderTopColor);
        if (bw > 0 && bc) cell.border = { color: { hex: bc.hex, alpha: bc.alpha * opacity }, width: bw };
        return cell;
      });
      const h = tr.getBoundingClientRect().height;
      rows.push({ height: Math.max(24, h === 0 ? 32 : h), cells });
      if (widths.length > colWidths.length) colWidths = widths;
    }
    if (rows.length === 0 || colWidths.length === 0) return null;
    return { kind: "table", ...clip, col_widths: colWidths, rows };
  }
}

async function captureSlide(slide: HTMLElement, bodyBackground: SceneColor | null): Promise<SceneSlide> {
  const win = slide.ownerDocument.defaultView!;
  if (win.getComputedStyle(slide).display === "none") {
    slide.classList.add("active");
    if (win.getComputedStyle(slide).display === "none") slide.style.display = "block";
  }
  const notes = Array.from(slide.querySelectorAll(NOTES_SELECTOR))
    .map((n) => trimWs(collapseWs(n.textContent ?? "")))
    .filter((t) => t !== "");
  const cs = win.getComputedStyle(slide);
  const bg = parseColor(cs.backgroundColor) ?? firstGradientColor(cs.backgroundImage) ?? bodyBackground;
  const walker = new SlideWalker(slide);
  const uri = dataUriOf(cs.backgroundImage);
  if (uri) {
    const item = await drawImage(uri, { x: 0, y: 0, w: SLIDE_W, h: SLIDE_H }, fitOf(cs), 0, 1);
    if (item) walker.items.push(item);
  }
  for (const child of Array.from(slide.children)) await walker.walk(child, 1);
  return { background: bg?.hex ?? "FFFFFF", items: walker.items, notes };
}

// The body's own background: the capture style makes the page transparent, so it is read
// with that style switched off.
function bodyBackgroundOf(doc: Document): SceneColor | null {
  const style = doc.querySelector("style[data-lodex-capture]") as HTMLStyleElement | null;
  const sheet = style?.sheet;
  if (!sheet || !doc.body) return null;
  sheet.disabled = true;
  try {
    return parseColor(doc.defaultView!.getComputedStyle(doc.body).backgroundColor);
  } finally {
    sheet.disabled = false;
  }
}

export async function SlideCapture(html: string, title = ""): Promise<MeasuredScene> {
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-same-origin");
  frame.setAttribute("aria-hidden", "true");
  frame.tabIndex = -1;
  frame.style.cssText =
    "position:fixed;left:-20000px;top:0;width:1280px;height:720px;border:0;opacity:0;pointer-events:none;z-index:-1";
  try {
    await loadFrame(frame, html);
    const doc = frame.contentDocument;
    const win = frame.contentWindow;
    if (!doc || !win) throw new Error(CAPTURE_ERRORS.noFrame);
    await bounded(doc.fonts?.ready ?? Promise.resolve(), FONTS_TIMEOUT_MS);
    await Promise.all(Array.from(doc.images).map(waitImage));
    const slides = Array.from(doc.querySelectorAll<HTMLElement>(".slide")).filter((s) => !s.parentElement?.closest(".slide"));
    if (slides.length === 0) throw new Error(CAPTURE_ERRORS.noSlides);
    const body = bodyBackgroundOf(doc);
    const out: SceneSlide[] = [];
    for (const s of slides) out.push(await captureSlide(s, body));
    return { width: SLIDE_W, height: SLIDE_H, title: title || doc.title || "Presentation", slides: out };
  } finally {
    frame.remove();
  }
}
