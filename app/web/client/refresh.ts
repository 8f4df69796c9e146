// When a view reloads after `vault-changed` and turn ends, and how late answers are dropped.

export interface ChangeRecord {
  n: number;
  paths: string[] | null;
}

export function pathsTouch(paths: readonly string[] | null | undefined, prefixes: readonly string[]): boolean {
  if (!paths || paths.length === 0) return true;
  return paths.some((p) => prefixes.some((prefix) => p.startsWith(prefix)));
}

function isChangeRecord(change: unknown): change is ChangeRecord {
  return typeof change === "object" && change !== null && "n" in change && "paths" in change;
}

const SHARED_PREFIXES = ["sources/", "attachments/", "exports/"];

export function docAffected(path: string, change: unknown): boolean {
  if (!isChangeRecord(change)) return true;
  const paths = change.paths;
  if (!paths || paths.length === 0) return true;
  return paths.some((p) => p === path || SHARED_PREFIXES.some((prefix) => p.startsWith(prefix)));
}

export interface AliveGuard {
  wrap<A extends unknown[]>(fn: (...args: A) => void): (...args: A) => void;
  cancel(): void;
}

export function aliveGuard(): AliveGuard {
  let alive = true;
  return {
    wrap:
      (fn) =>
      (...args) => {
        if (alive) fn(...args);
      },
    cancel: () => {
      alive = false;
    },
  };
}
