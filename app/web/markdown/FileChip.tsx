import { ChevronRight, ExternalLink, File, FileSpreadsheet, FileText } from "lucide-react";
import { useState } from "react";
import { api } from "../client/api";
import { pendingIdOf } from "../client/attachments";
import { fileName } from "../client/paths";
import { useGo } from "../frame/shellContext";
import { isOpenable } from "../frame/routes";
import { cn } from "../ui/cn";

const OPEN_FAILED = "Couldn’t open it in another app. Open it from the vault folder instead.";

function FileIcon({ path, className }: { path: string; className?: string }) {
  const p = path.toLowerCase();
  const Icon = p.endsWith(".csv") ? FileSpreadsheet : p.endsWith(".md") ? FileText : File;
  return <Icon aria-hidden="true" className={cn("size-4 shrink-0 text-brand", className)} />;
}

// Documents open in the app; every other file in its default application.
function useOpen(path: string): [() => void, boolean] {
  const go = useGo();
  const [failed, setFailed] = useState(false);
  const open = () => {
    if (isOpenable(path)) {
      go({ view: "topics", place: { kind: "doc", path } });
      return;
    }
    api.openDoc(path).then(
      () => setFailed(false),
      () => setFailed(true),
    );
  };
  return [open, failed];
}

export function FileChip({ path }: { path: string }) {
  const [open, failed] = useOpen(path);
  const name = fileName(path);
  return (
    <div className="flex flex-col gap-1">
      <button
        type="button"
        data-slot="file-chip"
        title={`Open ${path}`}
        onClick={open}
        className="flex w-full items-center gap-2 rounded-lg border px-3 py-2 text-left text-sm hover:bg-muted/50"
      >
        <FileIcon path={path} />
        <span className="min-w-0 flex-1 break-all">{name}</span>
        {isOpenable(path) ? (
          <ChevronRight aria-hidden="true" className="size-4 text-muted-foreground" />
        ) : (
          <ExternalLink aria-hidden="true" className="size-4 text-muted-foreground" />
        )}
      </button>
      {failed ? (
        <p role="alert" className="text-xs text-destructive">
          {OPEN_FAILED}
        </p>
      ) : null}
    </div>
  );
}

export function FileLink({ path, text }: { path: string; text: string }) {
  const [open, failed] = useOpen(path);
  const pending = pendingIdOf(path) !== null;
  return (
    <>
      <button
        type="button"
        data-slot="file-link"
        title={pending ? "Added to the vault when you send" : `Open ${path}`}
        disabled={pending}
        onClick={open}
        className="mx-px inline-flex items-center gap-1 rounded-md bg-secondary px-1.5 align-baseline text-[0.9em] text-secondary-foreground enabled:hover:bg-accent"
      >
        <FileIcon path={path} className="size-3.5" />
        {text}
      </button>
      {failed ? (
        <span role="alert" className="ml-1 text-xs text-destructive">
          {OPEN_FAILED}
        </span>
      ) : null}
    </>
  );
}
