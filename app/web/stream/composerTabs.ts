// The composer's topic tabs: at most four, remembered between starts of the app.
import { readStorage, writeStorage } from "../client/storage";

export const TABS_KEY = "lodex:composer-tabs";
export const MAX_TABS = 4;

export function parseStoredTabs(raw: string | null): string[] | null {
  if (raw === null) return null;
  try {
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value)) return null;
    return value.filter((s): s is string => typeof s === "string" && s.length > 0).slice(0, MAX_TABS);
  } catch {
    return null;
  }
}

export function initialTabs(stored: string[] | null, defaultTopic: string | null, topics: readonly string[]): string[] {
  if (stored === null) {
    const out = defaultTopic ? [defaultTopic] : [];
    for (const t of topics) if (!out.includes(t)) out.push(t);
    return out.slice(0, MAX_TABS);
  }
  if (defaultTopic && !stored.includes(defaultTopic)) return [defaultTopic, ...stored].slice(0, MAX_TABS);
  return stored;
}

// The first topics to arrive fill the tabs when nothing was stored at start.
export function fillTabs(tabs: readonly string[], topics: readonly string[]): string[] {
  const out = [...tabs];
  for (const t of topics) if (out.length < MAX_TABS && !out.includes(t)) out.push(t);
  return out;
}

// A new slug goes in front; over the limit, the last tab without a draft (other than the new
// one) goes, or the very last when all have drafts.
export function openTab(tabs: readonly string[], slug: string, hasDraft: (slug: string) => boolean): string[] {
  if (tabs.includes(slug)) return [...tabs];
  const out = [slug, ...tabs];
  if (out.length <= MAX_TABS) return out;
  for (let i = out.length - 1; i > 0; i--) {
    if (!hasDraft(out[i]!)) {
      out.splice(i, 1);
      return out;
    }
  }
  out.pop();
  return out;
}

export function readTabs(): string[] | null {
  return parseStoredTabs(readStorage(TABS_KEY));
}

export function writeTabs(tabs: readonly string[]): void {
  writeStorage(TABS_KEY, JSON.stringify(tabs));
}
