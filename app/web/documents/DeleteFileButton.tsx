// The delete button of a file row; nothing for files the core never deletes.
import { Trash2 } from "lucide-react";
import { useState } from "react";
import { api } from "../client/api";
import { buttonClass } from "../ui/Button";
import { cn } from "../ui/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import { ConfirmDialog } from "./ConfirmDialog";
import { deletionWording } from "./deletion";

export function DeleteFileButton({ path, name, onDeleted, className }: { path: string; name: string; onDeleted: () => void; className?: string }) {
  const [open, setOpen] = useState(false);
  const wording = deletionWording(path);
  if (!wording) return null;
  return (
    <>
    <Tooltip>
      <TooltipTrigger
        render={
          <button type="button" aria-label={`Delete ${name}`} onClick={() => setOpen(true)} className={buttonClass("ghost", "icon-xs", cn("row-action", className))}>
            <Trash2 />
          </button>
        }
      />
      <TooltipContent>Delete {wording.noun}</TooltipContent>
    </Tooltip>
    <ConfirmDialog
      open={open}
      onOpenChange={setOpen}
      title={`Delete this ${wording.noun}?`}
      description={wording.description}
      action={`Delete ${wording.noun}`}
      onDelete={async () => {
        await api.deleteFile(path);
        onDeleted();
      }}
    />
    </>
  );
}
