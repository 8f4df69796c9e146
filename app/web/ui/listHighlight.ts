// The highlighted option of a list driven from the keyboard.

// The highlight kept within a list that may have shrunk since it was set.
export function clampHighlight(highlight: number, count: number): number {
  return Math.min(highlight, Math.max(0, count - 1));
}

// The option after (`step` 1) or before (`step` -1) `index`, wrapping around; 0 in an empty list.
export function stepHighlight(index: number, step: 1 | -1, count: number): number {
  return count === 0 ? 0 : (index + step + count) % count;
}
