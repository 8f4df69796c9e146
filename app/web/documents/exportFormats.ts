// The formats a document exports to, and what they are called.
import { isDeck } from "./deck";

export const FORMAT_LABELS: Record<string, string> = { docx: "Word", pdf: "PDF", pptx: "PowerPoint", xlsx: "Excel" };

export type ExportFormat = "docx" | "pdf" | "xlsx" | "pptx";

export function exportFormats(frontmatter: Record<string, unknown>): [ExportFormat, string][] {
  return isDeck(frontmatter)
    ? [["pptx", "PowerPoint"]]
    : [
        ["docx", "Word"],
        ["pdf", "PDF"],
        ["xlsx", "Excel (its tables)"],
      ];
}
