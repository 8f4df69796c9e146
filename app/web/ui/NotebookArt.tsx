import { cn } from "./cn";
import { Twinkle } from "./Twinkle";

export function NotebookArt({ className }: { className?: string }) {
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
      <rect x="40" y="14" width="72" height="94" rx="8" fill="var(--background)" />
      <path d="M56 34 q6 -5 12 0 t12 0 t12 0" stroke="var(--brand)" />
      <g opacity={0.4}>
        <path d="M56 50 h40 M56 62 h34 M56 74 h38" />
      </g>
      {[24, 40, 56, 72, 88].map((y) => (
        <circle key={y} cx={48} cy={y + 4} r={2.5} />
      ))}
      <g transform="rotate(-35 122 72)">
        <path d="M116 40 h12 v52 l-6 10 l-6 -10 z" fill="var(--brand-muted)" />
        <path d="M116 48 h12" />
      </g>
      <Twinkle x={130} y={20} r={8} />
      <Twinkle x={28} y={96} r={5} delay={900} />
    </svg>
  );
}
