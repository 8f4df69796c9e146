// The command palette's items, groups, search and ready-made requests.
import { fileName } from "../client/paths";
import type { BrandSetup, ItemRef, TopicSummary } from "../client/types";

export interface PaletteItem {
  value: string;
  label: string;
  hint?: string;
}

export interface PaletteGroup<T extends PaletteItem = PaletteItem> {
  value: string;
  items: T[];
}

export function topicItem(t: Pick<TopicSummary, "slug" | "name">): PaletteItem {
  return { value: `topic:${t.slug}`, label: t.name || t.slug, hint: `#${t.slug}` };
}

export function fileItem(f: Pick<ItemRef, "path" | "title">): PaletteItem {
  return { value: `doc:${f.path}`, label: f.title || fileName(f.path), hint: f.path };
}

// Recent places first (skipping keys that no longer match anything), then the actions, then
// the topics and files that are not already under Recent; empty groups are left out.
export function paletteGroups<T extends PaletteItem>(recent: readonly string[], actions: T[], topics: T[], files: T[]): PaletteGroup<T>[] {
  const places = new Map<string, T>();
  for (const i of [...topics, ...files]) places.set(i.value, i);
  const recentItems = recent.flatMap((k) => {
    const i = places.get(k);
    return i ? [i] : [];
  });
  const inRecent = new Set(recentItems.map((i) => i.value));
  const groups: PaletteGroup<T>[] = [
    { value: "Recent", items: recentItems },
    { value: "Actions", items: actions },
    { value: "Topics", items: topics.filter((i) => !inRecent.has(i.value)) },
    { value: "Files", items: files.filter((i) => !inRecent.has(i.value)) },
  ];
  return groups.filter((g) => g.items.length > 0);
}

// Letter case, accents and punctuation do not count when searching.
export function searchForm(text: string): string {
  return text
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .replace(/\p{P}/gu, "")
    .toLowerCase();
}

export function itemMatches(item: PaletteItem, query: string): boolean {
  const q = searchForm(query.trim());
  if (!q) return true;
  return searchForm(`${item.label} ${item.hint ?? ""}`).includes(q);
}

export function filterGroups<T extends PaletteItem>(groups: PaletteGroup<T>[], query: string): PaletteGroup<T>[] {
  return groups
    .map((g) => ({ value: g.value, items: g.items.filter((i) => itemMatches(i, query)) }))
    .filter((g) => g.items.length > 0);
}

// The full name of the month before the current one, both taken in UTC.
export function previousMonthName(now: Date = new Date(), locale?: string): string {
  const d = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() - 1, 1));
  return d.toLocaleString(locale, { month: "long", timeZone: "UTC" });
}

export const TIDY_REQUEST = [
  "Tidy up the library:",
  "- Delete files in `attachments/` that no topic, page or deliverable links to. Notes live inside the topic files, so searching `topics/`, `sources/` and `deliverables/` finds every link. Word, PowerPoint, PDF and spreadsheet files can’t be deleted by you, so list the unused ones for me instead.",
  "- Fix links and images that point to a missing file when the right file is obvious, outside `## Notes`.",
  "- Add missing frontmatter fields (`type`, `created`, `topics`, and `name` and `summary` for topics).",
  "- List, but don’t change: broken links you couldn’t fix, pages a topic’s `sources` lists that no longer exist, pages in `sources/` that no topic lists, empty topics and topics that look like duplicates.",
  "Don’t change the text of any note. End with a short report: what you changed, and what needs my decision.",
].join("\n");

function brandFirstLine(setup: BrandSetup | null): string {
  if (!setup) return "Set up our branding in `brand/brand.md`; create it if it isn’t there.";
  if (!setup.created) return "Help me check our branding in `brand/brand.md`.";
  if (!setup.template)
    return "I made an empty `brand/brand.md`: there’s no template in `brand/templates/` yet. Help me fill it in.";
  const imported = setup.imported.length > 0 ? ` (${setup.imported.join(", ")})` : ", but found nothing to import";
  return `I set up \`brand/brand.md\` from \`${setup.template}\`${imported}. Help me finish it.`;
}

export function brandRequest(setup: BrandSetup | null): string {
  return [
    brandFirstLine(setup),
    "Show me what it says now, then ask me, a few at a time, for what’s missing: `primary_color` and `accent_color` (hex), `heading_font` and `body_font`, `logo` (a PNG; I can add one here and you link it from `attachments/`) and `footer` (a line for the bottom of each page).",
    "Change only `brand/brand.md`.",
  ].join("\n");
}
