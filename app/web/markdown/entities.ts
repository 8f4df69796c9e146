// Character references in markdown text, read as the characters they stand for.
const BASIC: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };
const named = new Map<string, string | null>();

function namedEntity(name: string): string | null {
  if (name in BASIC) return BASIC[name]!;
  if (typeof document === "undefined") return null;
  let value = named.get(name);
  if (value === undefined) {
    // A textarea's content is plain text: nothing in it becomes an element.
    const el = document.createElement("textarea");
    el.innerHTML = `&${name};`;
    value = el.value === `&${name};` ? null : el.value;
    named.set(name, value);
  }
  return value;
}

export function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(/&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});/g, (whole, ref: string) => {
    if (ref.startsWith("#")) {
      const code = ref[1] === "x" || ref[1] === "X" ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return "\ufffd";
      return String.fromCodePoint(code);
    }
    return namedEntity(ref) ?? whole;
  });
}
