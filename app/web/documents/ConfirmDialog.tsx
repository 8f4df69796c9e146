// Asks before something is deleted for good; the action's failure stays inside the dialog.
import { type ReactElement, useState } from "react";
import { ErrorLine } from "../client/ErrorLine";
import { type ErrorNotice, toNotice } from "../client/errors";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from "../ui/AlertDialog";
import { buttonClass } from "../ui/Button";

export interface ConfirmDialogProps {
  trigger?: ReactElement;
  title: string;
  description: string;
  action: string;
  onDelete: () => Promise<unknown>;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

export function ConfirmDialog({ trigger, title, description, action, onDelete, open, onOpenChange }: ConfirmDialogProps) {
  const [ownOpen, setOwnOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const isOpen = open ?? ownOpen;

  const change = (next: boolean) => {
    if (busy) return;
    setError(null);
    if (open === undefined) setOwnOpen(next);
    onOpenChange?.(next);
  };

  const run = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await onDelete();
      setBusy(false);
      if (open === undefined) setOwnOpen(false);
      onOpenChange?.(false);
    } catch (e) {
      setError(toNotice("Not deleted. Try again, or keep it for now.")(e));
      setBusy(false);
    }
  };

  return (
    <AlertDialog open={isOpen} onOpenChange={(next) => change(next)}>
      {trigger ? <AlertDialogTrigger render={trigger} /> : null}
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>{title}</AlertDialogTitle>
          <AlertDialogDescription>{description}</AlertDialogDescription>
        </AlertDialogHeader>
        <ErrorLine notice={error} />
        <AlertDialogFooter>
          <AlertDialogCancel aria-disabled={busy || undefined}>Keep it</AlertDialogCancel>
          <AlertDialogAction
            className={buttonClass("destructive")}
            aria-disabled={busy || undefined}
            onClick={() => void run()}
          >
            {action}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
