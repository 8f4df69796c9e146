// Colours as the layout engine reports them (hex, rgb(), and the wider notations such as
// oklch(), lab() and color()) turned into six upper-case hex digits and an alpha.
import type { SceneColor } from "./scene";

type Vec3 = [number, number, number];
type Mat3 = [Vec3, Vec3, Vec3];

const mul = (m: Mat3, v: Vec3): Vec3 => [
  m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
  m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
  m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2],
];

const XYZ65_TO_LSRGB: Mat3 = [
  [3.2409699419045226, -1.537383177570094, -0.4986107602930034],
  [-0.9692436362808796, 1.8759675015077202, 0.04155505740717559],
  [0.05563007969699366, -0.20397695888897652, 1.0569715142428786],
];
const D50_TO_D65: Mat3 = [
  [0.955473421488075, -0.02309845494876471, 0.06325924320057072],
  [-0.0283697093338637, 1.0099953980813041, 0.021041441191917323],
  [0.012314014864481998, -0.020507649298898964, 1.330365926242124],
];
const LP3_TO_XYZ65: Mat3 = [
  [0.4865709486482162, 0.26566769316909306, 0.1982172852343625],
  [0.2289745640697488, 0.6917385218365064, 0.079286914093745],
  [0, 0.04511338185890264, 1.043944368900976],
];
const L2020_TO_XYZ65: Mat3 = [
  [0.6369580483012914, 0.14461690358620832, 0.1688809751641721],
  [0.2627002120112671, 0.6779980715188708, 0.05930171646986196],
  [0, 0.028072693049087428, 1.060985057710791],
];
const LA98_TO_XYZ65: Mat3 = [
  [0.5766690429101305, 0.1855582379065463, 0.1882286462349947],
  [0.29734497525053605, 0.6273635662554661, 0.07529145849399788],
  [0.02703136138641234, 0.07068885253582723, 0.9913375368376388],
];
const LPROPHOTO_TO_XYZ50: Mat3 = [
  [0.7977604896723027, 0.13518583717574031, 0.0313493495815248],
  [0.2880711282292934, 0.7118432178101014, 0.00008565396060525902],
  [0, 0, 0.8251046025104601],
];

const signed = (v: number, f: (a: number) => number) => Math.sign(v) * f(Math.abs(v));
const srgbToLinear = (v: number) => signed(v, (a) => (a <= 0.04045 ? a / 12.92 : ((a + 0.055) / 1.055) ** 2.4));
const linearToSrgb = (v: number) => signed(v, (a) => (a <= 0.0031308 ? 12.92 * a : 1.055 * a ** (1 / 2.4) - 0.055));

function labToXyz50([l, a, b]: Vec3): Vec3 {
  const k = 24389 / 27;
  const e = 216 / 24389;
  const f1 = (l + 16) / 116;
  const f0 = a / 500 + f1;
  const f2 = f1 - b / 200;
  const x = f0 ** 3 > e ? f0 ** 3 : (116 * f0 - 16) / k;
  const y = l > k * e ? f1 ** 3 : l / k;
  const z = f2 ** 3 > e ? f2 ** 3 : (116 * f2 - 16) / k;
  return [(x * 0.3457) / 0.3585, y, (z * (1 - 0.3457 - 0.3585)) / 0.3585];
}

function oklabToLinearSrgb([l, a, b]: Vec3): Vec3 {
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ];
}

const polar = (c: number, h: number): [number, number] => [c * Math.cos((h * Math.PI) / 180), c * Math.sin((h * Math.PI) / 180)];

// One component: a number, a percentage scaled by `pct` (the value of 100%), or `none` as 0.
function component(t: string | undefined, pct: number): number | null {
  if (t === undefined) return null;
  if (t === "none") return 0;
  const m = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)(%|deg|grad|rad|turn)?$/i.exec(t);
  if (!m) return null;
  const v = Number(m[1]);
  switch (m[2]?.toLowerCase()) {
    case "%":
      return (v / 100) * pct;
    case "grad":
      return v * 0.9;
    case "rad":
      return (v * 180) / Math.PI;
    case "turn":
      return v * 360;
    default:
      return v;
  }
}

function alphaOf(t: string | undefined): number {
  if (t === undefined) return 1;
  const v = component(t, 1);
  return v === null ? 1 : Math.min(1, Math.max(0, v));
}

function hslToSrgb(h: number, s: number, l: number): Vec3 {
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    const a = s * Math.min(l, 1 - l);
    return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0), f(8), f(4)];
}

// Linear light in a named space of color() to linear sRGB.
function spaceToLinearSrgb(space: string, v: Vec3): Vec3 | null {
  const tf = (f: (a: number) => number): Vec3 => [signed(v[0], f), signed(v[1], f), signed(v[2], f)];
  switch (space) {
    case "srgb":
      return [srgbToLinear(v[0]), srgbToLinear(v[1]), srgbToLinear(v[2])];
    case "srgb-linear":
      return v;
    case "display-p3":
      return mul(XYZ65_TO_LSRGB, mul(LP3_TO_XYZ65, [srgbToLinear(v[0]), srgbToLinear(v[1]), srgbToLinear(v[2])]));
    case "rec2020": {
      const al = 1.09929682680944;
      const be = 0.018053968510807;
      return mul(XYZ65_TO_LSRGB, mul(L2020_TO_XYZ65, tf((a) => (a < be * 4.5 ? a / 4.5 : ((a + al - 1) / al) ** (1 / 0.45)))));
    }
    case "a98-rgb":
      return mul(XYZ65_TO_LSRGB, mul(LA98_TO_XYZ65, tf((a) => a ** (563 / 256))));
    case "prophoto-rgb":
      return mul(XYZ65_TO_LSRGB, mul(D50_TO_D65, mul(LPROPHOTO_TO_XYZ50, tf((a) => (a <= 16 / 512 ? a / 16 : a ** 1.8)))));
    case "xyz":
    case "xyz-d65":
      return mul(XYZ65_TO_LSRGB, v);
    case "xyz-d50":
      return mul(XYZ65_TO_LSRGB, mul(D50_TO_D65, v));
    default:
      return null;
  }
}

const hex2 = (v: number) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0");

function make(rgb255: Vec3, alpha: number): SceneColor | null {
  if (!(alpha > 0.004)) return null;
  return { hex: (hex2(rgb255[0]) + hex2(rgb255[1]) + hex2(rgb255[2])).toUpperCase(), alpha };
}

const fromSrgb = (v: Vec3, alpha: number) => make([v[0] * 255, v[1] * 255, v[2] * 255], alpha);
const fromLinear = (v: Vec3, alpha: number) => fromSrgb([linearToSrgb(v[0]), linearToSrgb(v[1]), linearToSrgb(v[2])], alpha);

// A computed CSS colour text to a scene colour; anything unreadable, transparent or with an
// alpha of 0.004 or less is no colour.
export function parseColor(text: string | null | undefined): SceneColor | null {
  const t = (text ?? "").trim().toLowerCase();
  if (!t || t === "transparent" || t === "none") return null;
  if (t.startsWith("#")) {
    const h = t.slice(1);
    if (!/^[0-9a-f]+$/.test(h)) return null;
    if (h.length === 3) return make([0, 1, 2].map((i) => parseInt(h[i]! + h[i]!, 16)) as Vec3, 1);
    if (h.length === 6 || h.length === 8) {
      const ch = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Vec3;
      return make(ch, h.length === 8 ? parseInt(h.slice(6), 16) / 255 : 1);
    }
    return null;
  }
  const m = /^([a-z-]+)\((.*)\)$/s.exec(t);
  if (!m) return null;
  const fn = m[1]!;
  const parts = m[2]!.trim().split(/\s*\/\s*|\s*,\s*|\s+/).filter((p) => p !== "");
  if (fn === "color") {
    const space = parts[0] ?? "";
    const v = [1, 2, 3].map((i) => component(parts[i], 1));
    if (v.some((x) => x === null)) return null;
    const lin = spaceToLinearSrgb(space, v as Vec3);
    return lin ? fromLinear(lin, alphaOf(parts[4])) : null;
  }
  const alpha = alphaOf(parts[3]);
  switch (fn) {
    case "rgb":
    case "rgba": {
      const v = [0, 1, 2].map((i) => component(parts[i], 255));
      if (v.some((x) => x === null)) return null;
      return make(v as Vec3, alpha);
    }
    case "hsl":
    case "hsla": {
      const [h, s, l] = [component(parts[0], 360), component(parts[1], 1), component(parts[2], 1)];
      if (h === null || s === null || l === null) return null;
      // Unitless saturation and lightness (the modern syntax) are out of 100.
      const unit = (x: number, raw: string | undefined) => (raw?.endsWith("%") ? x : x / 100);
      return fromSrgb(hslToSrgb(((h % 360) + 360) % 360, unit(s, parts[1]), unit(l, parts[2])), alpha);
    }
    case "hwb": {
      const [h, w, b] = [component(parts[0], 360), component(parts[1], 1), component(parts[2], 1)];
      if (h === null || w === null || b === null) return null;
      const unit = (x: number, raw: string | undefined) => (raw?.endsWith("%") ? x : x / 100);
      let [ww, bb] = [unit(w, parts[1]), unit(b, parts[2])];
      if (ww + bb >= 1) {
        const g = ww / (ww + bb);
        return fromSrgb([g, g, g], alpha);
      }
      const base = hslToSrgb(((h % 360) + 360) % 360, 1, 0.5);
      return fromSrgb(base.map((c) => c * (1 - ww - bb) + ww) as Vec3, alpha);
    }
    case "lab":
    case "lch": {
      const l = component(parts[0], 100);
      const x = component(parts[1], fn === "lab" ? 125 : 150);
      const y = component(parts[2], fn === "lab" ? 125 : 360);
      if (l === null || x === null || y === null) return null;
      const [a, b] = fn === "lab" ? [x, y] : polar(x, y);
      return fromLinear(mul(XYZ65_TO_LSRGB, mul(D50_TO_D65, labToXyz50([l, a, b]))), alpha);
    }
    case "oklab":
    case "oklch": {
      const l = component(parts[0], 1);
      const x = component(parts[1], 0.4);
      const y = component(parts[2], fn === "oklab" ? 0.4 : 360);
      if (l === null || x === null || y === null) return null;
      const [a, b] = fn === "oklab" ? [x, y] : polar(x, y);
      return fromLinear(oklabToLinearSrgb([l, a, b]), alpha);
    }
    default:
      return null;
  }
}

const COLOR_TOKEN =
  /#[0-9a-f]{8}\b|#[0-9a-f]{6}\b|#[0-9a-f]{3}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\([^()]*\)/i;

// The first colour written inside a background image that is a gradient.
export function firstGradientColor(backgroundImage: string | null | undefined): SceneColor | null {
  const bg = backgroundImage ?? "";
  if (!/gradient/i.test(bg)) return null;
  const re = new RegExp(COLOR_TOKEN.source, "gi");
  const m = re.exec(bg);
  return m ? parseColor(m[0]) : null;
}

export const withAlpha = (c: SceneColor | null, opacity: number): SceneColor | null =>
  c ? { hex: c.hex, alpha: c.alpha * opacity } : null;
