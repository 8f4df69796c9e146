// A markdown deck shown slide by slide, each on a white page in the vault's brand.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useMemo, useState } from "react";
import type { Cite } from "../markdown/citations";
import { MarkdownView } from "../markdown/MarkdownView";
import { useBrand } from "../ui/BrandTheme";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { splitSlides } from "./deck";

export function DeckPreview({ body, onCite }: { body: string; onCite?: (cite: Cite) => void }) {
  const slides = useMemo(() => splitSlides(body), [body]);
  const brand = useBrand();
  const [index, setIndex] = useState(0);
  if (slides.length === 0) return <MarkdownView text={body} onCite={onCite} />;
  const at = Math.min(index, slides.length - 1);
  const slide = slides[at]!;
  const move = (delta: number) => setIndex(Math.max(0, Math.min(slides.length - 1, at + delta)));
  const centred = slide.class === "lead" || slide.class === "section";
  return (
    <div
      role="group"
      aria-label="Slides"
      tabIndex={0}
      data-slot="deck-preview"
      onKeyDown={(e) => {
        if (e.key === "ArrowLeft") move(-1);
        else if (e.key === "ArrowRight") move(1);
        else return;
        e.preventDefault();
      }}
      className="flex flex-col gap-2 rounded-lg outline-none focus-visible:ring-3 focus-visible:ring-ring/50"
    >
      <div
        data-slot="slide"
        className={cn(
          "deck-slide relative flex min-h-48 flex-col rounded-md border border-black/10 border-t-4 bg-white p-6 text-neutral-900",
          centred && "aspect-video justify-center text-center",
        )}
        style={{ borderTopColor: "var(--brand-accent, var(--brand-primary, #888))", fontFamily: "var(--brand-body-font, inherit)" }}
      >
        {brand?.logo ? <img src={brand.logo} alt="" className="absolute top-4 right-4 h-8 max-w-32 object-contain" /> : null}
        <MarkdownView text={slide.body} onCite={onCite} />
        {brand?.footer ? <p className="mt-auto pt-4 text-center text-xs text-neutral-500">{brand.footer}</p> : null}
      </div>
      {slides.length > 1 ? (
        <div className="flex items-center gap-2">
          <Button variant="ghost" size="sm" aria-label="Previous slide" disabled={at === 0} onClick={() => move(-1)}>
            <ChevronLeft /> Prev
          </Button>
          <span className="font-mono text-sm" aria-hidden="true">
            {at + 1} / {slides.length}
          </span>
          <span className="sr-only" aria-live="polite">
            Slide {at + 1} of {slides.length}
          </span>
          <Button variant="ghost" size="sm" aria-label="Next slide" disabled={at === slides.length - 1} onClick={() => move(1)}>
            Next <ChevronRight />
          </Button>
        </div>
      ) : null}
    </div>
  );
}
