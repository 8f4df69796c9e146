import { expect, test } from "vitest";
import { deletionWording } from "./deletion";

test("deletion wording by path, first match wins", () => {
  const cases: [string, string | null][] = [
    ["sources/brief.md", "page"],
    ["deliverables/q3/one-pager.md", "deliverable"],
    ["deliverables/q3.html", "file"],
    ["exports/q3.docx", "export"],
    ["sources/kpis_q3.csv", "file"],
    ["topics/q3-reporting.md", null],
    ["CLAUDE.md", null],
    ["claude.MD", null],
    ["AGENTS.md", null],
    ["Agents.md", null],
    ["notes/CLAUDE.md", "file"],
    ["artifacts/deck.html", "file"],
  ];
  for (const [path, noun] of cases) expect(deletionWording(path)?.noun ?? null, path).toBe(noun);
  expect(deletionWording("artifacts/deck.html")?.description).toBe("It stays in the vault’s history.");
});
