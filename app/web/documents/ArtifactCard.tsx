// A produced artifact in the Stream: its title and a way to open it. The full card with the
// slide preview and exports builds on this.
import { ChevronRight, Presentation } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../client/api";
import type { ChangeRecord } from "../client/refresh";
import { useGo } from "../frame/shellContext";

export function ArtifactCard({ path, version }: { path: string; version: ChangeRecord }) {
  const go = useGo();
  const [title, setTitle] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    api.artifactMeta(path).then(
      (m) => alive && setTitle(m?.title ?? null),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [path, version.n]);
  return (
    <button
      type="button"
      data-slot="artifact-card"
      title={`Open ${path}`}
      onClick={() => go({ view: "topics", place: { kind: "doc", path } })}
      className="flex w-full items-center gap-3 rounded-xl border bg-card px-4 py-3 text-left text-card-foreground hover:bg-accent/40"
    >
      <span className="flex size-8 items-center justify-center rounded-lg bg-brand-muted">
        <Presentation aria-hidden="true" className="size-4 text-brand" />
      </span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="font-medium">{title ?? path.split("/").pop()}</span>
        <span className="truncate text-xs text-muted-foreground">{path}</span>
      </span>
      <ChevronRight aria-hidden="true" className="size-4 text-muted-foreground" />
    </button>
  );
}
