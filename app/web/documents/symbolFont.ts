// Fonts that draw letters as symbols (dingbats, Greek for Latin, the Windows symbol fonts)
// can't show their own name. Nothing the page can read says which they are, so they are told
// apart by drawing two letters:
// - a Windows symbol font draws "a" exactly as the private-use code it keeps its glyphs under;
// - in every Latin text font an "l" is far narrower than an "m", or, in a monospaced one,
//   exactly as wide; symbols standing in for letters are of much the same width.

const SIZE = 32;
// "l" at three quarters of "m" or more; Latin capitals (small-caps fonts) stay under it.
const NARROW = 0.75;
const known = new Map<string, boolean>();
let context: CanvasRenderingContext2D | null | undefined;

function canvas(): CanvasRenderingContext2D | null {
  if (context === undefined) {
    const el = typeof document === "undefined" ? null : document.createElement("canvas");
    if (el) {
      el.width = SIZE;
      el.height = SIZE;
    }
    context = el?.getContext("2d", { willReadFrequently: true }) ?? null;
  }
  return context;
}

function drawn(g: CanvasRenderingContext2D, text: string): Uint32Array {
  g.clearRect(0, 0, SIZE, SIZE);
  g.fillText(text, 4, SIZE - 8);
  return new Uint32Array(g.getImageData(0, 0, SIZE, SIZE).data.buffer);
}

function sameInk(a: Uint32Array, b: Uint32Array): boolean {
  if (!a.some((px) => px !== 0)) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export function isSymbolFont(family: string): boolean {
  const cached = known.get(family);
  if (cached !== undefined) return cached;
  const g = canvas();
  if (!g) return false;
  // A name the canvas can't take leaves its font as it was: then nothing is known.
  g.font = `${SIZE - 8}px sans-serif`;
  const before = g.font;
  g.font = `${SIZE - 8}px "${family.replace(/["\\]/g, "\\$&")}"`;
  if (g.font === before) return false;
  const l = g.measureText("l").width;
  const m = g.measureText("m").width;
  // Drawing is dear, so only letters of the same width are drawn.
  const symbol = (l !== m && l >= NARROW * m) || (g.measureText("a").width === g.measureText("\uf061").width && sameInk(drawn(g, "a"), drawn(g, "\uf061")));
  known.set(family, symbol);
  return symbol;
}
