import { describe, expect, test } from "vitest";
import {
  attachmentLabel,
  attachmentPathOf,
  pendingAttachmentPath,
  pendingIdOf,
  pendingIds,
  relativeToDoc,
  resolvePending,
} from "./attachments";

describe("relativeToDoc", () => {
  test.each([
    ["topics/q3.md", "attachments/a.png", "../attachments/a.png"],
    ["CLAUDE.md", "attachments/a.png", "attachments/a.png"],
    ["a/b/c.md", "attachments/x.pdf", "../../attachments/x.pdf"],
  ])("%s → %s", (doc, target, out) => expect(relativeToDoc(doc, target)).toBe(out));
});

describe("attachmentPathOf", () => {
  test.each([
    ["../../attachments/a%20b.png", "attachments/a b.png"],
    ["attachments/x.pdf", "attachments/x.pdf"],
    ["attachments/sub/a.png", null],
    ["sources/a.png", null],
    ["./attachments/a.png", null],
    ["attachments/%E0%A4%A.png", null],
    ["https://example.com/attachments/a.png", null],
  ])("%s → %s", (link, out) => expect(attachmentPathOf(link)).toBe(out));
});

describe("pending uploads", () => {
  test("paths and ids", () => {
    expect(pendingAttachmentPath(7, "chart.png")).toBe("attachments/~7-chart.png");
    expect(pendingIdOf("attachments/~7-chart.png")).toBe(7);
    expect(pendingIdOf("attachments/~7chart.png")).toBeNull();
    expect(pendingIdOf("attachments/chart.png")).toBeNull();
  });

  test("ids in order of first appearance", () => {
    const text = "![a](../attachments/~3-a.png) [b](attachments/~1-b.pdf) ![c](attachments/~3-a.png)";
    expect(pendingIds(text)).toEqual([3, 1]);
    expect(pendingIds("nothing pending")).toEqual([]);
  });

  test("stored references are rewritten relative to the document, others kept", () => {
    const text = "![a](attachments/~3-a.png) and [b](attachments/~4-b.pdf)";
    const out = resolvePending(text, "topics/q3.md", new Map([[3, "attachments/a.png"]]));
    expect(out).toBe("![a](../attachments/a.png) and [b](attachments/~4-b.pdf)");
  });
});

test("attachmentLabel drops the last extension and link syntax", () => {
  expect(attachmentLabel("[draft] v2.final.pdf")).toBe("draft v2.final");
  expect(attachmentLabel("README")).toBe("README");
});
