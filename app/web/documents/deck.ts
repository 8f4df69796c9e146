// Markdown decks: which documents are decks, and their slides: "---" lines outside fenced
// code end a slide, and a comment naming `_class` sets the slide's class.

export interface Slide {
  class: string;
  body: string;
}

const COMMENT = /^<!--([\s\S]*?)-->$/;

// A markdown document meant as a deck, by its front matter.
export function isDeck(frontmatter: Record<string, unknown>): boolean {
  return frontmatter.format === "deck" || frontmatter.marp === true;
}

export function splitSlides(body: string): Slide[] {
  let text = body.replace(/\r\n?/g, "\n");
  const lines = text.split("\n");
  if (lines[0]?.trim() === "---") {
    const close = lines.findIndex((l, i) => i > 0 && l.trim() === "---");
    if (close > 0) text = lines.slice(close + 1).join("\n");
  }
  const slides: Slide[] = [];
  let current: Slide = { class: "", body: "" };
  const push = () => {
    if (current.body.trim() !== "") slides.push({ class: current.class, body: current.body.trimEnd() });
    current = { class: "", body: "" };
  };
  let fenced = false;
  for (const line of text.split("\n")) {
    const trimmed = line.trim();
    if (trimmed.startsWith("```") || trimmed.startsWith("~~~")) fenced = !fenced;
    else if (!fenced && trimmed === "---") {
      push();
      continue;
    } else if (!fenced) {
      const m = COMMENT.exec(trimmed);
      if (m) {
        const inner = m[1]!;
        const colon = inner.indexOf(":");
        if (colon >= 0 && inner.slice(0, colon).trim() === "_class") current.class = inner.slice(colon + 1).trim();
        continue;
      }
    }
    current.body += `${line}\n`;
  }
  push();
  return slides;
}
