import { expect, test } from "vitest";
import type { ItemRef } from "../client/types";
import { fileDetail, groupByFolder, pickerGroups } from "./places";

const item = (path: string, kind: string, title: string | null = null, topics: string[] = []): ItemRef =>
  ({ path, kind, title, created: null, topics, filed_by: null }) as ItemRef;

test("files are grouped by folder in the order of their first file", () => {
  const groups = groupByFolder([item("sources/a.md", "source"), item("CLAUDE.md", "file"), item("sources/b.csv", "source"), item("exports/x.docx", "export")]);
  expect(groups.map((g) => [g.folder, g.items.map((i) => i.path)])).toEqual([
    ["sources", ["sources/a.md", "sources/b.csv"]],
    ["(vault)", ["CLAUDE.md"]],
    ["exports", ["exports/x.docx"]],
  ]);
});

test("a row's detail names pages as pages and lists the topics", () => {
  expect(fileDetail(item("sources/brief.md", "source", "Brief", ["q3", "emea"]))).toBe("page · #q3 #emea");
  expect(fileDetail(item("sources/kpis.csv", "source"))).toBe("source");
  expect(fileDetail(item("exports/a.docx", "export"))).toBe("export");
});

test("the page picker offers matching pages and a new page for typed text", () => {
  const pages = [item("sources/brief.md", "source", "Launch brief", ["q3"]), item("sources/script.md", "source", "Script")];
  const cases: { text: string; groups: [string, string[]][] }[] = [
    { text: "", groups: [["Pages", ["Launch brief", "Script"]]] },
    { text: "brief", groups: [["Pages", ["Launch brief"]], ["New", ["New page “brief”"]]] },
    { text: "  Budget  ", groups: [["New", ["New page “Budget”"]]] },
  ];
  for (const c of cases) expect(pickerGroups(pages, "q3", c.text).map((g) => [g.title, g.items.map((i) => i.label)]), c.text).toEqual(c.groups);
  expect(pickerGroups(pages, "q3", "")[0]!.items.map((i) => i.hint)).toEqual(["In this topic", "sources/script.md"]);
  expect(pickerGroups([], null, "")).toEqual([]);
});
