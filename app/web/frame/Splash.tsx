import { LoaderCircle } from "lucide-react";

export function Splash() {
  return (
    <div role="status" data-slot="splash" className="flex h-dvh items-center justify-center">
      {/* Fades in late so a quick start shows nothing at all. */}
      <span aria-hidden="true" className="opacity-0 animate-[splash-in_300ms_300ms_forwards]">
        <LoaderCircle className="size-6 text-muted-foreground motion-safe:animate-spin" />
      </span>
      <span className="sr-only">Starting…</span>
    </div>
  );
}
