import { describe, expect, test } from "vitest";
import { askSuggestions, entryKey, hashtags, topicOptions } from "./topics";
import type { StreamEntry } from "./types";

describe("hashtag pattern", () => {
  test.each([
    ["see #q3, today", ["q3"]],
    ["a#q3", []],
    ["#2024", []],
    ["ends with #emea-", ["emea"]],
    ["#Q3-Reporting and #hiring!", ["q3-reporting", "hiring"]],
    ["#café", []],
    ["#under_score", []],
    ["(#q3)", []],
    ["#q3.\n#x", ["q3", "x"]],
  ])("%j → %j", (text, tags) => expect(hashtags(text)).toEqual(tags));
});

const topics = [
  { slug: "q3-reporting", name: "Q3 reporting" },
  { slug: "emea-churn", name: "EMEA churn" },
  { slug: "hiring", name: null },
];

describe("topicOptions", () => {
  test("a query matching an existing slug offers no create option", () => {
    expect(topicOptions("#Q3 Reporting", topics)).toEqual([{ value: "q3-reporting", label: "Q3 reporting (#q3-reporting)" }]);
  });
  test("an empty query lists every topic not excluded", () => {
    expect(topicOptions("  ", topics, ["emea-churn"]).map((o) => o.value)).toEqual(["q3-reporting", "hiring"]);
  });
  test("a query without a letter offers nothing to create", () => {
    expect(topicOptions("2024", topics)).toEqual([]);
  });
  test("a new slug is offered for creation unless excluded", () => {
    expect(topicOptions("Board pack", topics)).toEqual([{ value: "board-pack", label: "Create #board-pack", create: true }]);
    expect(topicOptions("board-pack", topics, ["board-pack"])).toEqual([]);
  });
  test("names match too; a topic without a distinct name shows its slug", () => {
    expect(topicOptions("churn", topics)).toEqual([
      { value: "emea-churn", label: "EMEA churn (#emea-churn)" },
      { value: "churn", label: "Create #churn", create: true },
    ]);
    expect(topicOptions("hir", topics)[0]).toEqual({ value: "hiring", label: "#hiring" });
  });
});

test("entryKey uses the id, else kind, turn and time", () => {
  const cases: [StreamEntry, string][] = [
    [{ kind: "note", id: "N1", created: "t", text: "", topics: [], filed_by: "user" }, "N1"],
    [{ kind: "activity", turn: "T", ts: "2026-10-07T09:00:00Z", tool: "Read", label: "x" }, "activity:T:2026-10-07T09:00:00Z"],
    [{ kind: "cleared", ts: "2026-11-01T00:00:00Z", before: "2026-10", count: 2 }, "cleared::2026-11-01T00:00:00Z"],
  ];
  for (const [entry, key] of cases) expect(entryKey(entry)).toBe(key);
});

describe("askSuggestions", () => {
  test("with a slug both name it", () => {
    expect(askSuggestions([], "q3").map((s) => s.text)).toEqual([
      "Summarise #q3 in five bullets",
      "What’s still open in #q3?",
    ]);
  });
  test("without one the two busiest topics, ties keeping their order", () => {
    const ts = [
      { slug: "a", name: null, summary: null, items: 1 },
      { slug: "b", name: null, summary: null, items: 3 },
      { slug: "c", name: null, summary: null, items: 1 },
      { slug: "d", name: null, summary: null, items: 0 },
    ];
    expect(askSuggestions(ts).map((s) => s.label)).toEqual(["Summarise #b in five bullets", "What’s still open in #a?"]);
    expect(askSuggestions(ts.slice(3))).toEqual([]);
  });
});
