// Files put into an editor: stored at once, or kept pending in memory until the text is sent.
import type { Editor } from "@tiptap/react";
import { api } from "../client/api";
import { attachmentLabel, pendingAttachmentPath, pendingIds, relativeToDoc, resolvePending } from "../client/attachments";
import { uploadFileName } from "../client/slug";

export const MAX_FILE_BYTES = 26_214_400;

interface Pending {
  file: File;
  url: string;
  stored: string | null;
}

// One table for the whole window; numbers only grow.
const pending = new Map<number, Pending>();
let nextId = 1;

export function pendingUrl(id: number): string | null {
  return pending.get(id)?.url ?? null;
}

export interface UploadOptions {
  from: () => string;
  onError: (failure: unknown) => void;
  onAdding?: (name: string | null) => void;
  defer?: boolean;
}

export async function insertFiles(editor: Editor, files: readonly File[], options: UploadOptions, pos?: number): Promise<void> {
  let at = pos;
  try {
    for (const file of files) {
      if (file.size > MAX_FILE_BYTES) throw `${file.name} is over 25 MB`;
      let path: string;
      if (options.defer) {
        const id = nextId++;
        pending.set(id, { file, url: URL.createObjectURL(file), stored: null });
        path = pendingAttachmentPath(id, uploadFileName(file.name, file.type));
      } else {
        options.onAdding?.(file.name);
        path = await api.addAttachment(file);
      }
      const href = relativeToDoc(options.from(), path);
      const node = file.type.startsWith("image/")
        ? { type: "image", attrs: { src: href, alt: attachmentLabel(file.name) } }
        : { type: "attachment", attrs: { href, title: "", text: file.name } };
      const chain = editor.chain();
      if (at !== undefined) chain.insertContentAt(at, node);
      else chain.insertContent(node);
      chain.focus().run();
      at = undefined;
    }
  } catch (e) {
    options.onError(e);
  } finally {
    options.onAdding?.(null);
  }
}

// Stores the pending files the text still links and points the links at the stored paths.
export async function storePending(text: string, docPath: string, onAdding?: (name: string | null) => void): Promise<string> {
  const stored = new Map<number, string>();
  try {
    for (const id of pendingIds(text)) {
      const entry = pending.get(id);
      if (!entry) continue;
      if (entry.stored === null) {
        onAdding?.(entry.file.name);
        entry.stored = await api.addAttachment(entry.file);
      }
      stored.set(id, entry.stored);
    }
  } finally {
    onAdding?.(null);
  }
  return resolvePending(text, docPath, stored);
}

export function releasePending(): void {
  for (const p of pending.values()) URL.revokeObjectURL(p.url);
  pending.clear();
}
