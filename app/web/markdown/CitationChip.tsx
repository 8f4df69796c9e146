import { PreviewCard } from "@base-ui/react/preview-card";
import type { Cite } from "./citations";

export function CitationChip({ cite, onCite }: { cite: Cite; onCite?: (cite: Cite) => void }) {
  const name = [cite.value, cite.label].filter(Boolean).join(", ");
  return (
    <PreviewCard.Root>
      <PreviewCard.Trigger
        delay={150}
        closeDelay={100}
        render={
          <button
            type="button"
            data-slot="citation-chip"
            aria-label={name}
            disabled={!onCite}
            onClick={() => onCite?.(cite)}
            className="mx-px inline rounded-sm bg-brand-muted px-1 text-[0.9em] text-brand-muted-foreground tabular-nums underline decoration-dotted underline-offset-2 enabled:cursor-pointer enabled:hover:bg-brand-muted/70"
          />
        }
      >
        {cite.value}
      </PreviewCard.Trigger>
      <PreviewCard.Portal>
        <PreviewCard.Positioner side="bottom" sideOffset={6} className="z-50">
          <PreviewCard.Popup className="w-64 rounded-lg bg-popover p-3 text-sm text-popover-foreground shadow-md ring-1 ring-foreground/10">
            {cite.label ? <div className="font-medium">{cite.label}</div> : null}
            <div className="text-muted-foreground">
              Query {cite.id}, row {cite.row}, column {cite.col}
            </div>
            {onCite ? <div className="mt-1 text-xs text-muted-foreground">Click to see the calculation.</div> : null}
          </PreviewCard.Popup>
        </PreviewCard.Positioner>
      </PreviewCard.Portal>
    </PreviewCard.Root>
  );
}
