// Pictures as PNG items: images drawn with their fit and rounded corners, and inline SVG
// rasterised with its computed styles written inline.
import { type Box, clipBox, type ImageItem } from "./scene";

const SCALE = 2;
const DRAW_TIMEOUT_MS = 2500;

export const SVG_PROPS = [
  "fill", "fill-opacity", "stroke", "stroke-width", "stroke-opacity", "stroke-dasharray",
  "stroke-dashoffset", "stroke-linecap", "stroke-linejoin", "opacity", "color", "font-family",
  "font-size", "font-weight", "font-style", "letter-spacing", "text-anchor", "dominant-baseline",
  "stop-color", "stop-opacity", "visibility", "display",
] as const;

// Loads a source into an image of the page; none on error, after the timeout, or without a
// natural size.
function loadImage(src: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    let done = false;
    const finish = (ok: boolean) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve(ok && img.naturalWidth > 0 && img.naturalHeight > 0 ? img : null);
    };
    const timer = setTimeout(() => finish(false), DRAW_TIMEOUT_MS);
    img.onload = () => finish(true);
    img.onerror = () => finish(false);
    img.src = src;
  });
}

function canvasFor(clip: Box, opacity: number) {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(clip.w * SCALE));
  canvas.height = Math.max(1, Math.round(clip.h * SCALE));
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.scale(SCALE, SCALE);
  ctx.globalAlpha = opacity;
  return { canvas, ctx };
}

function pngItem(canvas: HTMLCanvasElement, clip: Box): ImageItem | null {
  let url: string;
  try {
    url = canvas.toDataURL("image/png");
  } catch {
    return null; // a tainted canvas can't be read back
  }
  const comma = url.indexOf(",");
  if (!url.startsWith("data:image/png") || comma < 0) return null;
  return { kind: "image", ...clip, ext: "png", data: url.slice(comma + 1) };
}

// `box` is the element's box relative to the slide, before clipping.
export async function drawImage(src: string, box: Box, fit: string, radius: number, opacity: number): Promise<ImageItem | null> {
  const clip = clipBox(box);
  if (!clip) return null;
  const img = await loadImage(src);
  if (!img) return null;
  const c = canvasFor(clip, opacity);
  if (!c) return null;
  const { ctx } = c;
  ctx.translate(box.x - clip.x, box.y - clip.y);
  const r = Math.min(radius, box.w / 2, box.h / 2);
  if (r > 0.5) {
    ctx.beginPath();
    ctx.roundRect(0, 0, box.w, box.h, r);
    ctx.clip();
  }
  const nw = img.naturalWidth;
  const nh = img.naturalHeight;
  if (fit === "cover" || fit === "contain") {
    const s = fit === "cover" ? Math.max(box.w / nw, box.h / nh) : Math.min(box.w / nw, box.h / nh);
    const dw = nw * s;
    const dh = nh * s;
    ctx.drawImage(img, (box.w - dw) / 2, (box.h - dh) / 2, dw, dh);
  } else {
    ctx.drawImage(img, 0, 0, box.w, box.h);
  }
  return pngItem(c.canvas, clip);
}

const SVG_NS = "http://www.w3.org/2000/svg";
const SKIP_VALUES = new Set(["", "none", "normal", "auto", "visible"]);
const NONE_KEPT = new Set(["fill", "stroke", "display"]);

export async function rasteriseSvg(svg: Element, box: Box, opacity: number): Promise<ImageItem | null> {
  const clip = clipBox(box);
  if (!clip) return null;
  const win = svg.ownerDocument.defaultView;
  if (!win) return null;
  const copy = svg.cloneNode(true) as Element;
  copy.setAttribute("xmlns", SVG_NS);
  copy.setAttribute("width", String(box.w));
  copy.setAttribute("height", String(box.h));
  const sources = [svg, ...Array.from(svg.querySelectorAll("*"))];
  const copies = [copy, ...Array.from(copy.querySelectorAll("*"))];
  sources.forEach((src, i) => {
    const dst = copies[i];
    if (!dst) return;
    const cs = win.getComputedStyle(src);
    const pairs: string[] = [];
    for (const prop of SVG_PROPS) {
      const v = cs.getPropertyValue(prop).trim();
      if (!SKIP_VALUES.has(v)) pairs.push(`${prop}:${v}`);
      else if (v === "none" && NONE_KEPT.has(prop)) pairs.push(`${prop}:none`);
    }
    if (pairs.length === 0) return;
    const own = dst.getAttribute("style");
    dst.setAttribute("style", own ? `${own};${pairs.join(";")}` : pairs.join(";"));
  });
  const xml = new XMLSerializer().serializeToString(copy);
  const img = await loadImage("data:image/svg+xml;charset=utf-8," + encodeURIComponent(xml));
  if (!img) return null;
  const c = canvasFor(clip, opacity);
  if (!c) return null;
  c.ctx.drawImage(img, box.x - clip.x, box.y - clip.y, box.w, box.h);
  return pngItem(c.canvas, clip);
}
