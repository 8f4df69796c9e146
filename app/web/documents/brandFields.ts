// Values of the brand form: colours as the form writes them, and what the header says.

export function normalizeHex(text: string): string | null {
  const t = text.trim().replace(/^#/, "");
  return /^[0-9a-fA-F]{6}$/.test(t) ? `#${t.toUpperCase()}` : null;
}

export function fieldValue(frontmatter: Record<string, unknown> | undefined, key: string): string {
  const v = frontmatter?.[key];
  return typeof v === "string" ? v : "";
}

export function templateUse(path: string): string {
  return /\.(potx|pptx)$/i.test(path) ? "PowerPoint" : "Word and PDF";
}

// Installed families, with a stored one that is not installed put first.
export function fontChoices(installed: readonly string[], stored: string): string[] {
  return stored && !installed.includes(stored) ? [stored, ...installed] : [...installed];
}

export const LOGO_LIMIT = 26_214_400;

export function logoProblem(file: { type: string; size: number }): string | null {
  if (file.type !== "image/png") return "The logo needs to be a PNG.";
  if (file.size > LOGO_LIMIT) return "That file is too big for a logo. Try one under 25 MB.";
  return null;
}
