import { CircleCheck, LoaderCircle } from "lucide-react";
import type { ReactNode } from "react";

// The connect step's card; what it says is announced when it changes.
export function StatusPanel({ children }: { children?: ReactNode }) {
  return (
    <div data-slot="status-panel" aria-live="polite" className="flex flex-col gap-3 rounded-xl border p-4 text-sm">
      {children}
    </div>
  );
}

export function PanelSpinner({ children }: { children?: ReactNode }) {
  return (
    <p className="flex items-center gap-2 text-muted-foreground">
      <LoaderCircle className="size-4 motion-safe:animate-spin" />
      {children}
    </p>
  );
}

export function PanelReady({ detail }: { detail: string }) {
  return (
    <div className="flex items-start gap-2">
      <CircleCheck className="mt-0.5 size-4 shrink-0 text-success" />
      <div className="flex flex-col gap-0.5">
        <span className="font-medium">Ready when you are</span>
        <span className="text-muted-foreground">{detail}</span>
      </div>
    </div>
  );
}

export function PanelTitle({ children }: { children?: ReactNode }) {
  return <p className="font-medium">{children}</p>;
}

export function PanelText({ children }: { children?: ReactNode }) {
  return <p className="text-muted-foreground">{children}</p>;
}

export function PanelAlert({ children }: { children?: ReactNode }) {
  return (
    <p role="alert" className="text-destructive">
      {children}
    </p>
  );
}
