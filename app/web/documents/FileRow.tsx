// One file in a list: opens in the app when it can, else in its own application.
import { ChevronRight, ExternalLink, File, FileSpreadsheet, FileText } from "lucide-react";
import { type ReactNode, useState } from "react";
import { api } from "../client/api";
import { useGo } from "../frame/shellContext";
import { isOpenable } from "../frame/routes";
import { cn } from "../ui/cn";
import { OPEN_FAILED } from "./ExportList";

export function fileIconOf(path: string) {
  const p = path.toLowerCase();
  return p.endsWith(".csv") ? FileSpreadsheet : p.endsWith(".md") ? FileText : File;
}

export interface FileRowProps {
  icon: typeof File;
  title: string;
  detail: string;
  path?: string;
  gone?: boolean;
  action?: ReactNode;
}

export function FileRow({ icon: Icon, title, detail, path, gone = false, action }: FileRowProps) {
  const go = useGo();
  const [failed, setFailed] = useState(false);
  const openable = path ? isOpenable(path) : false;
  const body = (
    <>
      <Icon aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />
      <span title={title} className={cn("min-w-0 flex-1 truncate text-left text-sm", gone && "text-muted-foreground line-through")}>
        {title}
      </span>
      <span title={detail} className="max-w-[45%] truncate text-xs text-muted-foreground">
        {detail}
      </span>
      {path && !gone && !action ? (
        openable ? (
          <ChevronRight aria-hidden="true" className="size-4 shrink-0 text-muted-foreground opacity-0 group-hover/row:opacity-100 group-focus-visible/row:opacity-100" />
        ) : (
          <ExternalLink aria-hidden="true" className="size-3.5 shrink-0 text-muted-foreground opacity-0 group-hover/row:opacity-100 group-focus-visible/row:opacity-100" />
        )
      ) : null}
    </>
  );
  const open = () => {
    if (!path) return;
    if (openable) go({ view: "topics", place: { kind: "doc", path } });
    else
      api.openDoc(path).then(
        () => setFailed(false),
        () => setFailed(true),
      );
  };
  return (
    <div data-slot="file-row" className="group/item flex flex-col">
      <div className="flex items-center gap-1">
        {path ? (
          <button type="button" title={`Open ${title}`} onClick={open} className="group/row flex h-9 min-w-0 flex-1 items-center gap-2 rounded-md px-2 outline-none hover:bg-muted/50 focus-visible:ring-3 focus-visible:ring-ring/50">
            {body}
          </button>
        ) : (
          <div className="flex h-9 min-w-0 flex-1 items-center gap-2 px-2">{body}</div>
        )}
        {action ? <div className="flex items-center opacity-0 group-focus-within/item:opacity-100 group-hover/item:opacity-100 pointer-coarse:opacity-100">{action}</div> : null}
      </div>
      {failed ? (
        <p role="alert" className="px-2 text-xs text-destructive">
          {OPEN_FAILED}
        </p>
      ) : null}
    </div>
  );
}
