import { expect, test } from "vitest";
import { previewText, staleLine } from "./docText";

test("the preview leaves out a leading level-one heading only", () => {
  const cases: [string, string][] = [
    ["# Title\nBody", "Body"],
    ["\n\n  # Title\n\nBody", "\nBody"],
    ["## Sub\nBody", "## Sub\nBody"],
    ["# Title without a line feed", "# Title without a line feed"],
    ["Intro\n# Later", "Intro\n# Later"],
    ["#Title\nBody", "#Title\nBody"],
  ];
  for (const [body, preview] of cases) expect(previewText(body), body).toBe(preview);
});

test("the stale notice counts the cited numbers", () => {
  expect(staleLine(1)).toBe("Source updated: a cited number comes from a file that has changed since.");
  expect(staleLine(3)).toBe("Source updated: 3 cited numbers come from a file that has changed since.");
});
