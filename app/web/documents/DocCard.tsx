// A produced document in the Stream: its title and a way to open it. The full card with
// preview, editing and exports builds on this.
import { ChevronRight, FileText } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../client/api";
import { type ChangeRecord, docAffected } from "../client/refresh";
import type { DocView } from "../client/types";
import { useGo } from "../frame/shellContext";

export function DocCard({ path, version }: { path: string; version: ChangeRecord }) {
  const go = useGo();
  const [doc, setDoc] = useState<DocView | null>(null);
  const [seen, setSeen] = useState<ChangeRecord | null>(null);

  if (seen !== version && (seen === null || docAffected(path, version))) setSeen(version);

  useEffect(() => {
    let alive = true;
    api.readDoc(path).then(
      (d) => alive && setDoc(d),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [path, seen]);

  const gone = doc !== null && !doc.exists;
  return (
    <button
      type="button"
      data-slot="doc-card"
      data-gone={gone || undefined}
      disabled={gone}
      title={`Open ${path}`}
      onClick={() => go({ view: "topics", place: { kind: "doc", path } })}
      className="flex w-full items-center gap-3 rounded-xl border bg-card px-4 py-3 text-left text-card-foreground enabled:hover:bg-accent/40"
    >
      <span className="flex size-8 items-center justify-center rounded-lg bg-brand-muted">
        <FileText aria-hidden="true" className="size-4 text-brand" />
      </span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className={gone ? "text-muted-foreground line-through" : "font-medium"}>{doc?.title ?? path.split("/").pop()}</span>
        <span className="truncate text-xs text-muted-foreground">{gone ? "No longer in the vault" : path}</span>
      </span>
      {gone ? null : <ChevronRight aria-hidden="true" className="size-4 text-muted-foreground" />}
    </button>
  );
}
