import type { ReactNode } from "react";

export function ListSection({ title, count, action, children }: { title: ReactNode; count?: number; action?: ReactNode; children?: ReactNode }) {
  return (
    <section data-slot="list-section" className="flex flex-col gap-1">
      <header className="flex min-h-7 items-center gap-2">
        <h2 className="text-sm font-medium text-muted-foreground">
          {title} {count !== undefined ? <span className="font-normal tabular-nums">{count}</span> : null}
        </h2>
        <span className="flex-1" />
        {action}
      </header>
      {children}
    </section>
  );
}
