// Links between documents and the files attached to them.

export function relativeToDoc(docPath: string, target: string): string {
  const depth = docPath.split("/").length - 1;
  return "../".repeat(depth) + target;
}

export function attachmentPathOf(link: string): string | null {
  const m = /^(?:\.\.\/)*attachments\/([^/]+)$/.exec(link);
  if (!m) return null;
  try {
    return `attachments/${decodeURIComponent(m[1]!)}`;
  } catch {
    return null;
  }
}

// Files added to an editor before the core has stored them.
export function pendingAttachmentPath(id: number, name: string): string {
  return `attachments/~${id}-${name}`;
}

export function pendingIdOf(path: string): number | null {
  const m = /^attachments\/~(\d+)-/.exec(path);
  return m ? Number(m[1]) : null;
}

const PENDING_REF = /(?:\.\.\/)*attachments\/~(\d+)-[a-z0-9.-]*/g;

export function pendingIds(text: string): number[] {
  const seen: number[] = [];
  for (const m of text.matchAll(PENDING_REF)) {
    const id = Number(m[1]);
    if (!seen.includes(id)) seen.push(id);
  }
  return seen;
}

export function resolvePending(text: string, docPath: string, stored: ReadonlyMap<number, string>): string {
  return text.replace(PENDING_REF, (ref, id: string) => {
    const path = stored.get(Number(id));
    return path === undefined ? ref : relativeToDoc(docPath, path);
  });
}

export function linkText(text: string): string {
  return text.replace(/[[\]\\]/g, "").trim();
}

export function attachmentLabel(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return linkText(dot >= 0 ? fileName.slice(0, dot) : fileName);
}
