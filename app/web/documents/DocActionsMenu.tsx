// The actions of one document: copy its text, export it, open it in another app, delete it.
import { Menu } from "@base-ui/react/menu";
import { Check, ChevronRight, Copy, Download, Ellipsis, ExternalLink, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api } from "../client/api";
import type { DocView } from "../client/types";
import { buttonClass } from "../ui/Button";
import { cn } from "../ui/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import { ConfirmDialog } from "./ConfirmDialog";
import { deletionWording } from "./deletion";
import { exportFormats } from "./exportFormats";
import type { DocExports } from "./useDocExports";

export interface DocActionsMenuProps {
  path: string;
  title: string;
  doc: DocView;
  exports: DocExports;
  onOpenError?: (failure: unknown) => void;
  onDeleted: () => Promise<unknown>;
  className?: string;
}

const item = "flex cursor-default items-center gap-2 rounded px-2 py-1.5 text-sm outline-none data-highlighted:bg-accent data-disabled:opacity-50";
const popup = "min-w-44 rounded-[calc(var(--radius-md)+3px)] bg-popover p-1 text-popover-foreground shadow-md ring-1 ring-foreground/10 outline-none";

export function DocActionsMenu({ path, title, doc, exports, onOpenError, onDeleted, className }: DocActionsMenuProps) {
  const exporting = exports.running !== null;
  const [copied, setCopied] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const wording = deletionWording(path);
  const copy = () => {
    navigator.clipboard.writeText(doc.body).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1500);
      },
      () => {},
    );
  };
  return (
    <>
      <Menu.Root>
        <Tooltip>
          <TooltipTrigger
            render={
              <Menu.Trigger aria-label={`Actions for ${title}`} className={buttonClass("ghost", "icon-sm", className)}>
                <Ellipsis />
              </Menu.Trigger>
            }
          />
          <TooltipContent>Actions for {title}</TooltipContent>
        </Tooltip>
        <Menu.Portal>
          <Menu.Positioner align="end" sideOffset={4} className="z-50">
            <Menu.Popup className={popup}>
              <Menu.Item className={item} closeOnClick={false} onClick={copy}>
                {copied ? <Check className="size-4" /> : <Copy className="size-4" />} {copied ? "Copied" : "Copy"}
              </Menu.Item>
              <Menu.SubmenuRoot>
                <Menu.SubmenuTrigger className={item} disabled={exporting}>
                  <Download className="size-4" /> <span className="flex-1">{exporting ? "Exporting…" : "Export"}</span>
                  <ChevronRight className="size-3.5 text-muted-foreground" />
                </Menu.SubmenuTrigger>
                <Menu.Portal>
                  <Menu.Positioner sideOffset={4} className="z-50">
                    <Menu.Popup className={popup}>
                      {exportFormats(doc.frontmatter).map(([format, label]) => (
                        <Menu.Item key={format} className={item} onClick={() => exports.exportAs(format)}>
                          {label}
                        </Menu.Item>
                      ))}
                    </Menu.Popup>
                  </Menu.Positioner>
                </Menu.Portal>
              </Menu.SubmenuRoot>
              <Menu.Item className={item} onClick={() => api.openDoc(path).catch((e: unknown) => onOpenError?.(e))}>
                <ExternalLink className="size-4" /> Open
              </Menu.Item>
              {wording ? (
                <>
                  <Menu.Separator className="my-1 h-px bg-border" />
                  <Menu.Item className={cn(item, "text-destructive")} onClick={() => setConfirming(true)}>
                    <Trash2 className="size-4" /> Delete…
                  </Menu.Item>
                </>
              ) : null}
            </Menu.Popup>
          </Menu.Positioner>
        </Menu.Portal>
      </Menu.Root>
      {wording ? (
        <ConfirmDialog
          open={confirming}
          onOpenChange={setConfirming}
          title={`Delete this ${wording.noun}?`}
          description={wording.description}
          action={`Delete ${wording.noun}`}
          onDelete={onDeleted}
        />
      ) : null}
    </>
  );
}
