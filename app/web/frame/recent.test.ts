import { describe, expect, it } from "vitest";
import { parseRecent, visitRecent } from "./recent";

describe("recent places", () => {
  it("reads the stored list leniently", () => {
    const cases: [string | null, string[]][] = [
      [null, []],
      ["", []],
      ["not json", []],
      ['{"a":1}', []],
      ['["topic:a", 3, null, "doc:x.md"]', ["topic:a", "doc:x.md"]],
    ];
    for (const [stored, want] of cases) expect(parseRecent(stored), String(stored)).toEqual(want);
  });

  it("puts the current place first, once, and keeps eight", () => {
    expect(visitRecent(["topic:a", "topic:b", "topic:c"], "topic:b")).toEqual(["topic:b", "topic:a", "topic:c"]);
    expect(visitRecent(["topic:a"], null)).toEqual(["topic:a"]);
    let list: string[] = [];
    for (let i = 1; i <= 9; i++) list = visitRecent(list, `topic:t${i}`);
    expect(list).toEqual(["topic:t9", "topic:t8", "topic:t7", "topic:t6", "topic:t5", "topic:t4", "topic:t3", "topic:t2"]);
  });
});
