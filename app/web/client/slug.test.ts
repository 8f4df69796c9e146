import { describe, expect, test } from "vitest";
import { slugify, uploadFileName } from "./slug";

describe("slugify", () => {
  test.each([
    ["Q3 Reporting", "q3-reporting"],
    ["Café Crème", "cafe-creme"],
    ["  --Hello,   World!-- ", "hello-world"],
    ["ﬁnance", "finance"],
    ["日本語", ""],
    ["", ""],
  ])("%j → %j", (text, slug) => expect(slugify(text)).toBe(slug));
});

describe("uploadFileName", () => {
  test.each([
    ["Q3 Report (final).PDF", "application/pdf", "q3-report-final.pdf"],
    ["Café.jpeg", "image/jpeg", "cafe.jpeg"],
    ["image", "image/svg+xml", "image.svg"],
    [".bashrc", "", "bashrc.bin"],
    ["%%%", "", "file.bin"],
    ["archive.tar.gz", "application/gzip", "archive-tar.gz"],
    ["notes.", "text/plain", "notes.plain"],
  ])("%j (%j) → %j", (name, type, out) => expect(uploadFileName(name, type)).toBe(out));
});
