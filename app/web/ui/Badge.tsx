import type { ComponentProps, ElementType } from "react";
import { cn } from "./cn";

export type BadgeVariant = "default" | "secondary" | "destructive" | "outline" | "ghost" | "link";

const variants: Record<BadgeVariant, string> = {
  default: "bg-primary text-primary-foreground",
  secondary: "bg-secondary text-secondary-foreground",
  destructive: "bg-destructive/10 text-destructive dark:bg-destructive/20",
  outline: "border-border text-foreground",
  ghost: "hover:bg-muted",
  link: "text-brand underline-offset-4 hover:underline",
};

export function Badge({
  as: Tag = "span",
  variant = "default",
  className,
  ...props
}: ComponentProps<"span"> & { as?: ElementType; variant?: BadgeVariant }) {
  return (
    <Tag
      data-slot="badge"
      data-variant={variant}
      className={cn(
        "inline-flex h-5 shrink-0 items-center justify-center gap-1 rounded-full border border-transparent px-2 text-xs font-medium whitespace-nowrap [&_svg]:size-3 [&_svg]:pointer-events-none",
        variants[variant],
        className,
      )}
      {...props}
    />
  );
}
