import { expect, test } from "vitest";
import type { QueryRecord, QueryResult } from "../client/types";
import { distinctIds, refreshRow, rowCountLine } from "./refreshModel";

const record: QueryRecord = { id: "Q1", ts: "", sql: "", sources: [], columns: ["r", "v"], rows: [["AMER", 1200], ["EMEA", 1100]], row_count: 2, truncated: false };
const result = (rows: QueryRecord["rows"]): QueryResult => ({ columns: ["r", "v"], rows, row_count: rows.length, truncated: false, sources: [] });
const cite = (row: number, col: number, label = "") => ({ id: "Q1", row, col, label, value: "1.1k" });

test("each cited cell, before and now", () => {
  const cases = [
    { name: "unchanged", cite: cite(2, 2, "EMEA"), rerun: { was: record, now: result([["AMER", 1200], ["EMEA", 1100]]), error: null }, row: { label: "EMEA", was: "1,100", now: "1,100", changed: false } },
    { name: "changed", cite: cite(2, 2), rerun: { was: record, now: result([["AMER", 1200], ["EMEA", 1310]]), error: null }, row: { label: "1.1k", was: "1,100", now: "1,310", changed: true } },
    { name: "fewer rows", cite: cite(2, 2), rerun: { was: record, now: result([["AMER", 1200]]), error: null }, row: { label: "1.1k", was: "1,100", now: "no such row now", changed: true } },
    { name: "fails", cite: cite(2, 2), rerun: { was: null, now: null, error: "no table" }, row: { label: "1.1k", was: "", now: "can’t run", changed: true } },
    { name: "pending", cite: cite(2, 2), rerun: undefined, row: { label: "1.1k", was: "", now: "…", changed: false } },
  ];
  for (const c of cases) expect(refreshRow(c.cite, c.rerun), c.name).toEqual({ id: "Q1", ...c.row });
});

test("a query cited twice runs once; a changed row count is said", () => {
  expect(distinctIds([cite(1, 2), { ...cite(2, 2), id: "Q2" }, cite(2, 2)])).toEqual(["Q1", "Q2"]);
  expect(rowCountLine("Q1", { was: record, now: result([["AMER", 1]]), error: null })).toBe(
    "Q1 gives 1 row now and 2 before, so a cited row may have moved. Check it with Show calculation.",
  );
  expect(rowCountLine("Q1", { was: record, now: result(record.rows), error: null })).toBeNull();
});
