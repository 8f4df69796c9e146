// The modal frame of the command palette and the page picker: a darkened backdrop and a
// popup near the top of the window.
import { Dialog } from "@base-ui/react/dialog";
import type { ReactNode } from "react";
import { cn } from "../ui/cn";

export function PaletteDialog({
  open,
  onOpenChange,
  label,
  className,
  children,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  label: string;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <Dialog.Root open={open} onOpenChange={(next) => onOpenChange(next)}>
      <Dialog.Portal>
        <Dialog.Backdrop
          data-slot="palette-backdrop"
          className="fixed inset-0 z-50 bg-black/50 transition-opacity duration-150 data-[ending-style]:opacity-0 data-[starting-style]:opacity-0"
        />
        <Dialog.Popup
          data-slot="palette-dialog"
          aria-label={label}
          className={cn(
            "fixed top-[12vh] left-1/2 z-50 flex max-h-[min(30rem,80dvh)] w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 flex-col overflow-hidden rounded-xl bg-popover text-popover-foreground shadow-lg ring-1 ring-foreground/10 outline-none",
            "transition-[opacity,scale,translate] duration-150 data-[ending-style]:scale-[.98] data-[ending-style]:opacity-0 data-[starting-style]:scale-[.98] data-[starting-style]:opacity-0",
            "motion-safe:data-[ending-style]:-translate-y-2 motion-safe:data-[starting-style]:-translate-y-2",
            className,
          )}
        >
          {children}
        </Dialog.Popup>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
