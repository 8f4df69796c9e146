import type { CSSProperties, ReactNode } from "react";
import { useBrand } from "./BrandTheme";

export function BrandScope({ className, children }: { className?: string; children?: ReactNode }) {
  const brand = useBrand();
  return (
    <div data-slot="brand-scope" className={className} style={(brand?.vars ?? {}) as CSSProperties}>
      {children}
    </div>
  );
}
