import { AlertDialog as BaseAlertDialog } from "@base-ui/react/alert-dialog";
import type { ComponentProps } from "react";
import { buttonClass } from "./Button";
import { cn } from "./cn";

type Cls = { className?: string };

export function AlertDialog(props: ComponentProps<typeof BaseAlertDialog.Root>) {
  return <BaseAlertDialog.Root data-slot="alert-dialog" {...props} />;
}

export function AlertDialogTrigger(props: ComponentProps<typeof BaseAlertDialog.Trigger>) {
  return <BaseAlertDialog.Trigger data-slot="alert-dialog-trigger" {...props} />;
}

export function AlertDialogContent({
  className,
  size = "default",
  children,
}: Cls & { size?: "default" | "sm"; children?: React.ReactNode }) {
  return (
    <BaseAlertDialog.Portal>
      <BaseAlertDialog.Backdrop
        data-slot="alert-dialog-overlay"
        className="fixed inset-0 z-50 bg-black/10 backdrop-blur-xs transition-opacity duration-100 data-[ending-style]:opacity-0 data-[starting-style]:opacity-0"
      />
      <BaseAlertDialog.Popup
        data-slot="alert-dialog-content"
        data-size={size}
        className={cn(
          "fixed top-1/2 left-1/2 z-50 grid w-full max-w-xs -translate-x-1/2 -translate-y-1/2 gap-4 overflow-hidden rounded-xl bg-popover p-4 text-popover-foreground ring-1 ring-foreground/10 outline-none",
          size === "default" && "sm:max-w-sm",
          "transition-[opacity,scale] duration-100 data-[ending-style]:opacity-0 data-[starting-style]:opacity-0 motion-safe:data-[ending-style]:scale-95 motion-safe:data-[starting-style]:scale-95",
          className,
        )}
      >
        {children}
      </BaseAlertDialog.Popup>
    </BaseAlertDialog.Portal>
  );
}

export function AlertDialogHeader({ className, ...props }: ComponentProps<"div">) {
  return (
    <div data-slot="alert-dialog-header" className={cn("grid gap-1.5 text-center sm:text-left", className)} {...props} />
  );
}

export function AlertDialogFooter({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="alert-dialog-footer"
      className={cn(
        "-mx-4 -mb-4 flex flex-col-reverse gap-2 border-t bg-muted/50 p-4 sm:flex-row sm:justify-end",
        className,
      )}
      {...props}
    />
  );
}

export function AlertDialogTitle({ className, ...props }: Cls & ComponentProps<"h2">) {
  return (
    <BaseAlertDialog.Title
      data-slot="alert-dialog-title"
      className={cn("font-sans text-base font-medium", className)}
      {...props}
    />
  );
}

export function AlertDialogDescription({ className, ...props }: Cls & ComponentProps<"p">) {
  return (
    <BaseAlertDialog.Description
      data-slot="alert-dialog-description"
      className={cn("text-sm text-muted-foreground", className)}
      {...props}
    />
  );
}

export function AlertDialogAction({ className, ...props }: ComponentProps<"button">) {
  return <button data-slot="alert-dialog-action" className={buttonClass("default", "default", className)} {...props} />;
}

export function AlertDialogCancel({
  className,
  ...props
}: Cls & Omit<ComponentProps<typeof BaseAlertDialog.Close>, "className">) {
  return (
    <BaseAlertDialog.Close
      data-slot="alert-dialog-cancel"
      className={buttonClass("outline", "default", className)}
      {...props}
    />
  );
}
