import { expect, test } from "vitest";
import { previewText } from "./docText";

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
