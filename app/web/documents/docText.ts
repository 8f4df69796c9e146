// Texts of the document and artifact cards.

// The body without a leading level-one heading: the card shows the title itself.
export function previewText(body: string): string {
  const m = /^\s*# [^\n]*\n/.exec(body);
  return m ? body.slice(m[0].length) : body;
}

export function readFailed(path: string): string {
  return `Couldn’t read ${path}. If it moved, find it under All files.`;
}

export function citedNumbers(n: number): string {
  return n === 1 ? "1 cited number" : `${n} cited numbers`;
}

export function staleLine(n: number): string {
  return `Source updated: ${n === 1 ? "a cited number comes" : `${n} cited numbers come`} from a file that has changed since.`;
}
