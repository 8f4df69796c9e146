import { expect, test } from "vitest";
import { aliveGuard, docAffected, pathsTouch } from "./refresh";

test("pathsTouch", () => {
  const cases: [string[] | null, boolean][] = [
    [null, true],
    [[], true],
    [["brand/brand.md"], true],
    [["topics/q3.md", "brand/logo.png"], true],
    [["topics/q3.md"], false],
    [["brandnew.md"], false],
  ];
  for (const [paths, out] of cases) expect(pathsTouch(paths, ["brand/"]), JSON.stringify(paths)).toBe(out);
});

test("docAffected", () => {
  const doc = "deliverables/q3.md";
  const cases: [unknown, boolean][] = [
    [undefined, true],
    [{ n: 2, paths: null }, true],
    [{ n: 2, paths: [] }, true],
    [{ n: 2, paths: [doc] }, true],
    [{ n: 2, paths: ["sources/kpis.csv"] }, true],
    [{ n: 2, paths: ["attachments/a.png"] }, true],
    [{ n: 2, paths: ["exports/q3.docx"] }, true],
    [{ n: 2, paths: ["deliverables/other.md", "topics/"] }, false],
    [{ n: 2, paths: ["deliverables/q3.md.bak"] }, false],
  ];
  for (const [change, out] of cases) expect(docAffected(doc, change), JSON.stringify(change)).toBe(out);
});

test("aliveGuard drops callbacks after cancel", () => {
  const seen: number[] = [];
  const guard = aliveGuard();
  const cb = guard.wrap((n: number) => seen.push(n));
  cb(1);
  guard.cancel();
  cb(2);
  expect(seen).toEqual([1]);
});
