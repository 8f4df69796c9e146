import { LoaderCircle } from "lucide-react";

export function Splash() {
  return (
    <div role="status" data-slot="splash" className="flex h-dvh items-center justify-center">
      <LoaderCircle
        aria-hidden="true"
        className="size-6 text-muted-foreground opacity-0 motion-safe:animate-spin animate-[splash-in_300ms_300ms_forwards]"
      />
      <span className="sr-only">Starting…</span>
    </div>
  );
}
