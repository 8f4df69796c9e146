import { describe, expect, it } from "vitest";
import type { QueryRecord } from "../client/types";
import { formatCell, resultLine, rowWindow } from "./calculation";

const record = (logged: number, rowCount: number, truncated: boolean, sources: QueryRecord["sources"]): QueryRecord => ({
  id: "Q1", ts: "not a time", sql: "SELECT 1", columns: ["a"], rows: Array.from({ length: logged }, (_, i) => [i]),
  row_count: rowCount, truncated, sources,
});

describe("calculation panel", () => {
  it("keeps the cited row in a window of twenty", () => {
    expect(rowWindow(1, 200)).toEqual({ start: 0, end: 20 });
    expect(rowWindow(25, 200)).toEqual({ start: 5, end: 25 });
    expect(rowWindow(2, 3)).toEqual({ start: 0, end: 3 });
  });

  it("formats cells", () => {
    expect([null, 1234567, 0.123456, "x", true].map((v) => formatCell(v, "en-US"))).toEqual(["", "1,234,567", "0.1235", "x", "true"]);
  });

  it("describes the result, the window and the sources", () => {
    const src = [{ table: "t", path: "sources/a.csv", hash: "3f1c9a7be2d4" }];
    expect(resultLine(record(3, 3, false, src), 2)).toBe("3 rows · from sources/a.csv (3f1c9a7) · run not a time");
    expect(resultLine(record(1, 1, false, []), 1)).toBe("1 row · from no table · run not a time");
    expect(resultLine(record(200, 5000, true, src), 25)).toBe(
      "5000 rows (first 200 kept), showing 6–25 · from sources/a.csv (3f1c9a7) · run not a time",
    );
  });
});
