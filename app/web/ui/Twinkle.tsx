// A four-pointed star; with motion allowed it twinkles around its own centre.
export function Twinkle({ x, y, r, delay = 0 }: { x: number; y: number; r: number; delay?: number }) {
  const k = r * 0.2;
  const d = `M ${x} ${y - r} Q ${x + k} ${y - k} ${x + r} ${y} Q ${x + k} ${y + k} ${x} ${y + r} Q ${x - k} ${y + k} ${x - r} ${y} Q ${x - k} ${y - k} ${x} ${y - r} Z`;
  return (
    <path
      d={d}
      fill="var(--brand)"
      stroke="none"
      className="motion-safe:animate-twinkle"
      style={{ transformBox: "fill-box", transformOrigin: "center", animationDelay: `${delay}ms` }}
    />
  );
}
