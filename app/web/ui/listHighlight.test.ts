import { expect, test } from "vitest";
import { clampHighlight, stepHighlight } from "./listHighlight";

test("the highlight steps around the list and stays within it", () => {
  const steps: [number, 1 | -1, number, number][] = [
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [1, -1, 3, 0],
    [0, 1, 1, 0],
    [0, -1, 1, 0],
    [0, 1, 0, 0],
    [0, -1, 0, 0],
  ];
  for (const [index, step, count, next] of steps) expect(stepHighlight(index, step, count), `${index}${step > 0 ? "+" : "-"} of ${count}`).toBe(next);
  const clamps: [number, number, number][] = [
    [0, 0, 0],
    [5, 0, 0],
    [5, 3, 2],
    [1, 3, 1],
  ];
  for (const [highlight, count, kept] of clamps) expect(clampHighlight(highlight, count), `${highlight} in ${count}`).toBe(kept);
});
