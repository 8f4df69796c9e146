import { expect, test } from "vitest";
import { fileName } from "./paths";

test("a path's file name is its last segment", () => {
  const cases: [string, string][] = [
    ["deliverables/q3/one-pager.md", "one-pager.md"],
    ["CLAUDE.md", "CLAUDE.md"],
    ["", ""],
    ["exports/", ""],
    ["/abs/file.txt", "file.txt"],
    ["a\\b.md", "a\\b.md"],
  ];
  for (const [path, name] of cases) {
    expect(fileName(path), path).toBe(name);
    // The same as the last piece of a split on "/", which the views used before.
    expect(fileName(path), path).toBe(path.split("/").pop());
  }
});
