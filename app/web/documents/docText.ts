// Texts of the document card.

// The body without a leading level-one heading: the card shows the title itself.
export function previewText(body: string): string {
  const m = /^\s*# [^\n]*\n/.exec(body);
  return m ? body.slice(m[0].length) : body;
}

export function readFailed(path: string): string {
  return `Couldn’t read ${path}. If it moved, find it under All files.`;
}
