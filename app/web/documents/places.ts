// Pure pieces of the place views: grouping files by folder, row details, picker items.
import { fileName } from "../client/paths";
import type { ItemRef } from "../client/types";
import { isSourcePage } from "../frame/routes";

export function groupByFolder(items: readonly ItemRef[]): { folder: string; items: ItemRef[] }[] {
  const groups = new Map<string, ItemRef[]>();
  for (const item of items) {
    const slash = item.path.lastIndexOf("/");
    const folder = slash >= 0 ? item.path.slice(0, slash) : "(vault)";
    groups.set(folder, [...(groups.get(folder) ?? []), item]);
  }
  return [...groups].map(([folder, list]) => ({ folder, items: list }));
}

export function fileTitle(item: ItemRef): string {
  return item.title || fileName(item.path) || item.path;
}

export function fileDetail(item: ItemRef): string {
  const kind = isSourcePage(item.path) ? "page" : item.kind;
  const topics = (item.topics ?? []).map((t) => `#${t}`).join(" ");
  return [kind, topics].filter((p) => p).join(" · ");
}

export interface PickerItem {
  kind: "page" | "new";
  label: string;
  hint: string;
  path: string | null;
  inTopic: boolean;
}

// The pages offered by the page picker and the new page the typed text would make.
export function pickerGroups(pages: readonly ItemRef[], topic: string | null, text: string): { title: string; items: PickerItem[] }[] {
  const q = text.trim().toLowerCase();
  const matches = (s: string) => q === "" || s.toLowerCase().includes(q);
  const found = pages
    .map((p): PickerItem => {
      const inTopic = !!topic && (p.topics ?? []).includes(topic);
      return { kind: "page", label: fileTitle(p), hint: inTopic ? "In this topic" : p.path, path: p.path, inTopic };
    })
    .filter((i) => matches(i.label) || matches(i.path ?? ""));
  const groups: { title: string; items: PickerItem[] }[] = [];
  if (found.length) groups.push({ title: "Pages", items: found });
  if (text.trim()) groups.push({ title: "New", items: [{ kind: "new", label: `New page “${text.trim()}”`, hint: "", path: null, inTopic: false }] });
  return groups;
}
