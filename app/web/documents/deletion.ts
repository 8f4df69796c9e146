// What deleting a vault file is called, and whether the core can delete it at all.

export interface DeletionWording {
  noun: string;
  description: string;
}

// Topic notebooks and the agents' conventions files at the top are never deleted by hand;
// the core refuses them, so the UI never offers it.
function undeletable(path: string): boolean {
  if (path.startsWith("topics/")) return true;
  const lower = path.toLowerCase();
  return lower === "claude.md" || lower === "agents.md";
}

export function deletionWording(path: string): DeletionWording | null {
  if (path.startsWith("sources/") && path.endsWith(".md")) return { noun: "page", description: "Topics that list it will show it as deleted." };
  if (/^deliverables\/.*\.md$/.test(path)) return { noun: "deliverable", description: "Files exported from it stay in exports/." };
  if (path.startsWith("exports/")) return { noun: "export", description: "You can export it again from the file it came from." };
  if (path.startsWith("sources/")) return { noun: "file", description: "Topics that list it will show it as deleted." };
  if (undeletable(path)) return null;
  return { noun: "file", description: "It stays in the vault’s history." };
}
