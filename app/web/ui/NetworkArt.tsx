import { LineArt } from "./LineArt";
import { Twinkle } from "./Twinkle";

const cards = [
  { x: 14, y: 14, rot: -8, wave: true },
  { x: 112, y: 12, rot: 6, wave: false },
  { x: 12, y: 78, rot: 5, wave: false },
  { x: 114, y: 80, rot: -6, wave: true },
];

export function NetworkArt({ className }: { className?: string }) {
  return (
    <LineArt className={className}>
      <g strokeDasharray="2 4" strokeWidth={1.5} opacity={0.6}>
        {cards.map((c) => (
          <path key={c.x + c.y} d={`M${c.x + 17} ${c.y + 13} L80 60`} />
        ))}
      </g>
      {cards.map((c) => (
        <g key={`c${c.x}-${c.y}`} transform={`rotate(${c.rot} ${c.x + 17} ${c.y + 13})`}>
          <rect x={c.x} y={c.y} width={34} height={26} rx={3} fill="var(--background)" />
          {c.wave ? (
            <path d={`M${c.x + 6} ${c.y + 10} q3 -3 6 0 t6 0 t6 0`} stroke="var(--brand)" />
          ) : (
            <path d={`M${c.x + 6} ${c.y + 10} h20`} />
          )}
          <path d={`M${c.x + 6} ${c.y + 18} h14`} />
        </g>
      ))}
      <circle cx={80} cy={60} r={17} fill="var(--brand-muted)" />
      <Twinkle x={80} y={60} r={12} />
      <circle cx={100} cy={38} r={2} fill="var(--muted-foreground)" stroke="none" />
      <Twinkle x={62} y={26} r={4} delay={600} />
      <Twinkle x={98} y={96} r={4} delay={1300} />
    </LineArt>
  );
}
