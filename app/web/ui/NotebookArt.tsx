import { LineArt } from "./LineArt";
import { Twinkle } from "./Twinkle";

export function NotebookArt({ className }: { className?: string }) {
  return (
    <LineArt className={className}>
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
    </LineArt>
  );
}
