// The vault's brand turned into CSS variables for previews of documents and slides.
import { vaultImageUrl } from "../client/vaultImage";

export interface Brand {
  vars: Record<string, string>;
  logo: string | null;
  footer: string | null;
}

function text(v: unknown): string | null {
  return typeof v === "string" && v.trim() !== "" ? v.trim() : null;
}

function colour(v: unknown): string | null {
  const t = text(v);
  if (t === null) return null;
  return /^[0-9a-fA-F]{6}$/.test(t) ? `#${t}` : t;
}

function parseHex(c: string): [number, number, number] | null {
  const h = c.startsWith("#") ? c.slice(1) : c;
  if (/^[0-9a-fA-F]{3}$/.test(h)) return [0, 1, 2].map((i) => parseInt(h[i]! + h[i]!, 16)) as [number, number, number];
  if (/^[0-9a-fA-F]{6}$/.test(h)) return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
  return null;
}

function linear(channel: number): number {
  const c = channel / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function luminance([r, g, b]: readonly [number, number, number]): number {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// Dark enough for 4.5:1 against white.
const INK_BOUND = 1.05 / 4.5 - 0.05;

export function brandInk(primary: string): string {
  let rgb = parseHex(primary);
  if (!rgb || luminance(rgb) <= INK_BOUND) return primary;
  for (let i = 0; i < 30 && luminance(rgb) > INK_BOUND; i++) rgb = rgb.map((c) => c * 0.9) as [number, number, number];
  return "#" + rgb.map((c) => Math.round(c).toString(16).padStart(2, "0")).join("");
}

const LOGO_EXT = /\.(png|jpe?g|gif|webp|avif|svg)$/i;

export function brandFromFrontmatter(fm: Record<string, unknown>): Brand {
  const vars: Record<string, string> = {};
  const primary = colour(fm.primary_color);
  const accent = colour(fm.accent_color);
  const heading = text(fm.heading_font);
  const body = text(fm.body_font);
  if (primary) vars["--brand-primary"] = primary;
  if (accent) vars["--brand-accent"] = accent;
  if (heading) vars["--brand-heading-font"] = heading;
  if (body) vars["--brand-body-font"] = body;
  if (primary) vars["--brand-ink"] = brandInk(primary);
  const logoPath = text(fm.logo);
  return {
    vars,
    logo: logoPath && LOGO_EXT.test(logoPath) ? vaultImageUrl(logoPath) : null,
    footer: text(fm.footer),
  };
}
