// The shared shape of a wizard step: parts that enter in turn, a focusable heading, a lead
// and a footer.
import { ArrowLeft } from "lucide-react";
import { Children, type ReactNode } from "react";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";

export function StepBody({ step, children }: { step: string; children?: ReactNode }) {
  return (
    <section data-step={step} className="flex w-full max-w-xl flex-col gap-6">
      {Children.toArray(children).map((child, i) => (
        <div
          key={i}
          className="motion-safe:animate-[wizard-rise_300ms_ease-out_both] motion-reduce:animate-[wizard-fade_300ms_ease-out_both]"
          style={{ animationDelay: `${i * 100}ms` }}
        >
          {child}
        </div>
      ))}
    </section>
  );
}

export function StepHeading({ display = false, children }: { display?: boolean; children?: ReactNode }) {
  return (
    <h1
      tabIndex={-1}
      data-slot="wizard-heading"
      className={cn("font-semibold tracking-tight outline-none", display ? "text-4xl leading-tight" : "text-3xl")}
    >
      {children}
    </h1>
  );
}

export function StepLead({ children }: { children?: ReactNode }) {
  return <p className="mt-3 text-body text-muted-foreground">{children}</p>;
}

export function StepFooter({ left, children }: { left?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4">
      <div className="min-w-0">{left}</div>
      <div className="flex shrink-0 items-center gap-2">{children}</div>
    </div>
  );
}

export function BackButton({ onBack }: { onBack?: (() => void) | undefined }) {
  if (!onBack) return null;
  return (
    <Button variant="ghost" size="lg" onClick={onBack}>
      <ArrowLeft data-icon="inline-start" />
      Back
    </Button>
  );
}
