// Text from the layout: whether an element reads as one text box, its paragraphs and runs,
// and the text box item.
import { parseColor } from "./color";
import { collapseWs, finishParagraph, fontSizeOf, makeRun, pushRun, type RunStyle } from "./runs";
import { type Box, clipBox, type TextItem, type TextParagraph, type TextRun } from "./scene";

export const SKIPPED = new Set(["SCRIPT", "STYLE", "TEMPLATE", "NOSCRIPT", "LINK", "META", "TITLE", "HEAD"]);
const BLOCK = new Set([
  "ADDRESS", "ARTICLE", "ASIDE", "BLOCKQUOTE", "DD", "DETAILS", "DIALOG", "DIV", "DL", "DT", "FIELDSET",
  "FIGCAPTION", "FIGURE", "FOOTER", "FORM", "H1", "H2", "H3", "H4", "H5", "H6", "HEADER", "HGROUP", "HR",
  "LI", "MAIN", "NAV", "OL", "P", "PRE", "SECTION", "TABLE", "UL",
]);
export const NOTES_SELECTOR = "aside.notes, .notes[data-notes]";

export const tagOf = (el: Element) => el.tagName.toUpperCase();
export const isSvg = (el: Element) => el.tagName.toLowerCase() === "svg";
export const isNotes = (el: Element) => el.matches(NOTES_SELECTOR);
export const isHidden = (cs: CSSStyleDeclaration) => cs.display === "none" || cs.visibility === "hidden";
export const styleOf = (el: Element) => el.ownerDocument.defaultView!.getComputedStyle(el);
const hasText = (t: string) => /[^ \t\n\f\r]/.test(t);

const SIDES = ["Top", "Right", "Bottom", "Left"] as const;
export type Side = (typeof SIDES)[number];
export const sides = SIDES;

export function sideWidth(cs: CSSStyleDeclaration, side: Side): number {
  if (cs.getPropertyValue(`border-${side.toLowerCase()}-style`) === "none") return 0;
  const w = parseFloat(cs.getPropertyValue(`border-${side.toLowerCase()}-width`));
  return Number.isFinite(w) && w > 0 ? w : 0;
}

export function drawsBox(cs: CSSStyleDeclaration): boolean {
  if (parseColor(cs.backgroundColor)) return true;
  if (cs.backgroundImage && cs.backgroundImage !== "none") return true;
  return SIDES.some((s) => sideWidth(cs, s) > 0 && parseColor(cs.getPropertyValue(`border-${s.toLowerCase()}-color`)) !== null);
}

export function canBeOneTextBox(el: Element): boolean {
  const tag = tagOf(el);
  if (tag === "HR" || tag === "TABLE" || tag === "IMG" || isSvg(el)) return false;
  let text = false;
  const check = (node: Element): boolean => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === 3) {
        if (hasText(child.nodeValue ?? "")) text = true;
        continue;
      }
      if (child.nodeType !== 1) continue;
      const e = child as Element;
      const t = tagOf(e);
      if (SKIPPED.has(t) || t === "BR" || isNotes(e)) continue;
      const cs = styleOf(e);
      if (isHidden(cs)) continue;
      if (isSvg(e) || t === "IMG" || t === "TABLE" || BLOCK.has(t)) return false;
      if (cs.display === "block" || cs.display === "flex" || cs.display === "grid" || drawsBox(cs)) return false;
      if (!check(e)) return false;
    }
    return true;
  };
  return check(el) && text;
}

const alignOf = (cs: CSSStyleDeclaration) => cs.textAlign || "left";

function newParagraph(cs: CSSStyleDeclaration): TextParagraph {
  const p: TextParagraph = { align: alignOf(cs), space_after: 0, runs: [] };
  const lh = parseFloat(cs.lineHeight);
  if (lh > 0) p.line_height = Math.min(2.5, Math.max(0.95, lh / fontSizeOf(cs)));
  return p;
}

// The element's paragraphs, split at BR; `prefix` opens the first one in the element's style.
export function paragraphsOf(el: Element, opacity: number, prefix = ""): TextParagraph[] {
  const own = styleOf(el);
  const out: TextParagraph[] = [];
  let cur = newParagraph(own);
  if (prefix) pushRun(cur.runs, makeRun(prefix, own as unknown as RunStyle, opacity));
  const end = () => {
    const done = finishParagraph(cur);
    if (done) out.push(done);
    cur = newParagraph(own);
  };
  const walk = (node: Element) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === 3) {
        const t = collapseWs(child.nodeValue ?? "");
        if (t) pushRun(cur.runs, makeRun(t, styleOf(node) as unknown as RunStyle, opacity));
        continue;
      }
      if (child.nodeType !== 1) continue;
      const e = child as Element;
      const tag = tagOf(e);
      if (tag === "BR") {
        end();
        continue;
      }
      if (SKIPPED.has(tag) || isNotes(e) || isHidden(styleOf(e))) continue;
      walk(e);
    }
  };
  walk(el);
  end();
  return out;
}

export function runsOf(el: Element, opacity: number): TextRun[] {
  return paragraphsOf(el, opacity).flatMap((p) => p.runs);
}

function listPrefix(el: Element, cs: CSSStyleDeclaration): string {
  if (tagOf(el) !== "LI" || cs.listStyleType === "none") return "";
  const parent = el.parentElement;
  if (parent && tagOf(parent) === "OL") {
    const items = Array.from(parent.children).filter((c) => tagOf(c) === "LI");
    return `${items.indexOf(el) + 1}. `;
  }
  return "• ";
}

// `box` is the element's border box relative to the slide.
export function textBox(el: Element, box: Box, opacity: number): TextItem | null {
  const cs = styleOf(el);
  const paragraphs = paragraphsOf(el, opacity, listPrefix(el, cs));
  if (paragraphs.length === 0) return null;
  const pad = (p: string) => parseFloat(cs.getPropertyValue(`padding-${p}`)) || 0;
  let x = box.x + pad("left");
  let w = Math.max(8, box.w - pad("left") - pad("right"));
  const align = paragraphs[0]!.align;
  if (align === "center") x -= 4;
  else if (align === "right" || align === "end") x -= 8;
  w += 8;
  const y = box.y + pad("top");
  const h = Math.max(12, box.h - pad("top") - pad("bottom") + 4);
  const clip = clipBox({ x, y, w, h });
  if (!clip) return null;
  const flex = cs.display.includes("flex");
  const valign = flex && cs.alignItems === "center" ? "middle" : flex && cs.alignItems === "flex-end" ? "bottom" : "top";
  return { kind: "text", ...clip, paragraphs, valign };
}
