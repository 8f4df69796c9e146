// Text runs from computed styles: the font family rule, text transforms, and the merging of
// neighbouring runs that look the same.
import { parseColor } from "./color";
import type { TextParagraph, TextRun } from "./scene";

const GENERIC = new Set([
  "sans-serif", "serif", "monospace", "cursive", "fantasy", "system-ui", "-apple-system",
  "blinkmacsystemfont", "ui-sans-serif", "ui-serif", "ui-monospace", "ui-rounded",
]);

// The first named family of a computed font-family list; a stand-in when all are generic.
export function fontFamily(list: string): string {
  const families = list
    .split(",")
    .map((f) => f.trim().replace(/^["']|["']$/g, "").trim())
    .filter((f) => f !== "");
  if (families.length === 0) return "Helvetica Neue";
  const named = families.find((f) => !GENERIC.has(f.toLowerCase()));
  if (named) return named;
  const l = list.toLowerCase();
  if (l.includes("mono")) return "Menlo";
  if (l.includes("serif") && !l.includes("sans-serif")) return "Georgia";
  return "Helvetica Neue";
}

export function transformText(text: string, transform: string): string {
  switch (transform) {
    case "uppercase":
      return text.toUpperCase();
    case "lowercase":
      return text.toLowerCase();
    case "capitalize":
      return text.replace(/(?<![\p{L}\p{N}'’])\p{L}/gu, (c) => c.toUpperCase());
    default:
      return text;
  }
}

// The parts of a computed style a run reads (a CSSStyleDeclaration, or a plain record in tests).
export interface RunStyle {
  fontFamily: string;
  fontSize: string;
  fontWeight: string;
  fontStyle: string;
  textDecorationLine: string;
  textTransform: string;
  color: string;
  letterSpacing: string;
}

export const fontSizeOf = (s: { fontSize: string }) => {
  const v = parseFloat(s.fontSize);
  return v > 0 ? v : 16;
};

export function makeRun(text: string, style: RunStyle, opacity: number): TextRun | null {
  if (text === "") return null;
  const weight = style.fontWeight;
  const color = parseColor(style.color) ?? { hex: "000000", alpha: 1 };
  const ls = style.letterSpacing === "normal" ? 0 : parseFloat(style.letterSpacing);
  return {
    text: transformText(text, style.textTransform),
    font: fontFamily(style.fontFamily ?? ""),
    size: fontSizeOf(style),
    bold: weight === "bold" || Number(weight) >= 600,
    italic: style.fontStyle === "italic" || style.fontStyle.startsWith("oblique"),
    underline: (style.textDecorationLine ?? "").includes("underline"),
    color: { hex: color.hex, alpha: color.alpha * opacity },
    letter_spacing: Number.isFinite(ls) ? ls : 0,
  };
}

const sameLook = (a: TextRun, b: TextRun) =>
  a.font === b.font &&
  Math.abs(a.size - b.size) <= 0.2 &&
  a.bold === b.bold &&
  a.italic === b.italic &&
  a.underline === b.underline &&
  a.color.hex === b.color.hex &&
  Math.abs(a.color.alpha - b.color.alpha) <= 0.02 &&
  Math.abs(a.letter_spacing - b.letter_spacing) <= 0.1;

// Appends a run, joining it to the previous one when both look the same.
export function pushRun(runs: TextRun[], run: TextRun | null) {
  if (!run) return;
  const last = runs[runs.length - 1];
  if (last && sameLook(last, run)) last.text += run.text;
  else runs.push(run);
}

// Ends a paragraph: outer whitespace trimmed, empty runs dropped; none when nothing is left.
export function finishParagraph(p: TextParagraph): TextParagraph | null {
  const first = p.runs[0];
  if (first) first.text = first.text.replace(/^[ \t\n\f\r]+/, "");
  const last = p.runs[p.runs.length - 1];
  if (last) last.text = last.text.replace(/[ \t\n\f\r]+$/, "");
  p.runs = p.runs.filter((r) => r.text !== "");
  return p.runs.length > 0 ? p : null;
}

// HTML white space only: a no-break space is part of the text.
export const collapseWs = (t: string) => t.replace(/[ \t\n\f\r]+/g, " ");
export const trimWs = (t: string) => t.replace(/^[ \t\n\f\r]+|[ \t\n\f\r]+$/g, "");
