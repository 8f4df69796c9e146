// The recent places of one vault, kept in local storage as a JSON list of place keys.

export const RECENT_LIMIT = 8;

export function recentKey(vaultId: string): string {
  return `recent:${vaultId}`;
}

// The stored text parsed leniently: anything unreadable is an empty list, and entries that
// are not text are dropped.
export function parseRecent(stored: string | null): string[] {
  if (!stored) return [];
  try {
    const v: unknown = JSON.parse(stored);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

// The list after visiting `current` (a place key, or null for views that are not places).
export function visitRecent(list: readonly string[], current: string | null): string[] {
  const out = current ? [current, ...list.filter((k) => k !== current)] : [...list];
  return out.slice(0, RECENT_LIMIT);
}
