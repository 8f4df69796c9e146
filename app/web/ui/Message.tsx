import type { ComponentProps } from "react";
import { cn } from "./cn";

export function Message({ className, align = "start", ...props }: ComponentProps<"div"> & { align?: "start" | "end" }) {
  return (
    <div
      data-slot="message"
      data-align={align}
      className={cn("group/message flex gap-2", align === "end" && "flex-row-reverse", className)}
      {...props}
    />
  );
}

export function MessageContent({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="message-content"
      className={cn(
        "flex min-w-0 flex-col gap-2.5 break-words group-data-[align=end]/message:items-end group-data-[align=end]/message:*:data-[slot]:self-end",
        className,
      )}
      {...props}
    />
  );
}

export function MessageFooter({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="message-footer"
      className={cn(
        "flex items-center gap-2 px-3 text-xs font-medium text-muted-foreground has-data-[variant=ghost]:px-0 group-data-[align=end]/message:justify-end",
        className,
      )}
      {...props}
    />
  );
}
