import { LineArt } from "./LineArt";
import { Twinkle } from "./Twinkle";

export function FolderArt({ className }: { className?: string }) {
  return (
    <LineArt className={className}>
      <path d="M24 40 h36 l8 8 h68 a6 6 0 0 1 6 6 v46 a6 6 0 0 1 -6 6 H24 a6 6 0 0 1 -6 -6 V46 a6 6 0 0 1 6 -6 z" fill="var(--muted)" />
      <g transform="rotate(-8 60 50)">
        <rect x="42" y="22" width="44" height="54" rx="3" fill="var(--background)" />
        <path d="M50 34 q5 -4 10 0 t10 0 t10 0" stroke="var(--brand)" />
        <path d="M50 44 h28 M50 52 h22" />
      </g>
      <g transform="rotate(6 100 50)">
        <rect x="78" y="20" width="44" height="56" rx="3" fill="var(--background)" />
        <path d="M86 34 h28 M86 42 h24 M86 50 h26" />
      </g>
      <path d="M18 62 a6 6 0 0 1 6 -6 h112 a6 6 0 0 1 6 6 l-4 38 a6 6 0 0 1 -6 6 H28 a6 6 0 0 1 -6 -6 z" fill="var(--brand-muted)" />
      <Twinkle x={138} y={18} r={9} />
      <Twinkle x={22} y={22} r={5} delay={700} />
    </LineArt>
  );
}
