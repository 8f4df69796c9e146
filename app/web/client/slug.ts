// Slugs for topics and file names.

export function slugify(text: string): string {
  return text
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

// The stored name of an uploaded file: slugged base and extension, the extension taken
// from the MIME type when the name has none.
export function uploadFileName(name: string, type: string): string {
  const dot = name.lastIndexOf(".");
  const hasExt = dot > 0;
  const base = hasExt ? name.slice(0, dot) : name;
  const ext = hasExt ? name.slice(dot + 1) : "";
  const subtype = (type.split("/")[1] ?? "").split("+")[0] ?? "";
  return `${slugify(base) || "file"}.${slugify(ext) || slugify(subtype) || "bin"}`;
}
