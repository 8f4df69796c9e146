import type { ReactNode } from "react";
import { cn } from "./cn";

// The frame of the small line drawings on empty and first-start screens: one canvas size and
// one pen, so the drawings read as a set.
export function LineArt({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <svg
      viewBox="0 0 160 120"
      aria-hidden="true"
      className={cn("w-40", className)}
      fill="none"
      stroke="var(--muted-foreground)"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {children}
    </svg>
  );
}
