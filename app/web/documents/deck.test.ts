import { expect, test } from "vitest";
import { splitSlides } from "./deck";

test("decks are cut into slides", () => {
  const cases: { name: string; body: string; slides: { class: string; body: string }[] }[] = [
    { name: "no separators", body: "# One\n\nText", slides: [{ class: "", body: "# One\n\nText" }] },
    { name: "two slides", body: "# One\n---\n# Two\n", slides: [{ class: "", body: "# One" }, { class: "", body: "# Two" }] },
    {
      name: "rule inside a fence",
      body: "# Code\n\n```yaml\n---\nkey: v\n```\n",
      slides: [{ class: "", body: "# Code\n\n```yaml\n---\nkey: v\n```" }],
    },
    { name: "front matter dropped", body: "---\nmarp: true\n---\n# A\n---\n# B", slides: [{ class: "", body: "# A" }, { class: "", body: "# B" }] },
    { name: "class comment", body: "<!-- _class: lead -->\n# Title\r\n---\r\n<!-- speaker note -->\nBody", slides: [{ class: "lead", body: "# Title" }, { class: "", body: "Body" }] },
    { name: "only comments", body: "<!-- a -->\n---\n<!-- b -->", slides: [] },
    { name: "empty slides dropped", body: "---\n\n---\n# Only", slides: [{ class: "", body: "# Only" }] },
  ];
  for (const c of cases) expect(splitSlides(c.body), c.name).toEqual(c.slides);
});
