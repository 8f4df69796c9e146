import { describe, expect, it } from "vitest";

import { undoNotice } from "./errors";

describe("undoNotice", () => {
  it("asks for another try only where one can help", () => {
    const cases: Array<[string, string]> = [
      ["Can’t undo this request: this computer has no record of what it changed.", "Not undone."],
      ["io: disk full", "Not undone. Try again."],
    ];
    for (const [reason, next] of cases) expect(undoNotice(new Error(reason))).toMatchObject({ next, reason });
  });
});
