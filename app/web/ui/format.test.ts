import { describe, expect, test } from "vitest";
import { activityLine, relativeTime, shortTime } from "./format";

const now = new Date("2026-10-20T12:00:00Z");
const ago = (s: number) => new Date(now.getTime() - s * 1000).toISOString();

describe("relativeTime", () => {
  test.each([
    [59, "just now"],
    [61, "1 min ago"],
    [3599, "59 min ago"],
    [3600, "1 h ago"],
    [25 * 3600, "yesterday"],
    [49 * 3600, "2 days ago"],
    [-300, "just now"],
  ])("%i s ago → %s", (s, text) => expect(relativeTime(ago(s), now)).toBe(text));
  test("a text that is not a time gives nothing", () => expect(relativeTime("soon", now)).toBe(""));
});

describe("activityLine", () => {
  test.each<[number, string | null, string]>([
    [1, null, "1 item"],
    [4, null, "4 items"],
    [1, ago(2 * 86400 + 23 * 3600), "Updated 2 days ago · 1 item"],
    [1, ago(3 * 86400), "Quiet for 3 days · 1 item"],
    [0, ago(30), "Updated just now · 0 items"],
  ])("%i items, %s", (items, last, text) => expect(activityLine(items, last, now)).toBe(text));
});

test("shortTime keeps a text that is not a time and shortens a time", () => {
  expect(shortTime("not a time", now)).toBe("not a time");
  expect(shortTime(now.toISOString(), now)).toMatch(/\d{2}.\d{2}/);
  expect(shortTime("2026-03-05T10:00:00Z", now)).toMatch(/5/);
});
