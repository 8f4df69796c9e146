// The UI's routes, their address-fragment form and the in-memory navigation history.
import { BRAND_PATH } from "../client/constants";
import { fileName } from "../client/paths";

export type Place = { kind: "doc"; path: string } | { kind: "topic"; slug: string } | { kind: "files" };

export type Route =
  | { view: "stream"; filter: string | null }
  | { view: "settings" }
  | { view: "topics"; place: Place };

export const DEFAULT_ROUTE: Route = { view: "stream", filter: null };

export function isOpenable(path: string): boolean {
  const p = path.toLowerCase();
  return p.endsWith(".md") || (path.startsWith("artifacts/") && p.endsWith(".html"));
}

export function isSourcePage(path: string): boolean {
  return isOpenable(path) && path.startsWith("sources/");
}

export function routeToHash(route: Route): string {
  switch (route.view) {
    case "stream":
      return route.filter ? `#/stream/${route.filter}` : "#/stream";
    case "settings":
      return "#/settings";
    case "topics":
      switch (route.place.kind) {
        case "doc":
          return `#/doc/${encodeURIComponent(route.place.path)}`;
        case "topic":
          return `#/topics/${route.place.slug}`;
        case "files":
          return "#/files";
      }
  }
}

const SLUG = /^[a-z0-9-]+$/;

export function hashToRoute(hash: string): Route {
  let h = hash.startsWith("#") ? hash.slice(1) : hash;
  if (h.startsWith("/")) h = h.slice(1);
  const parts = h.split("/");
  if (parts.length > 2) return DEFAULT_ROUTE;
  const [first, second] = parts;
  if (first === "doc") {
    let path: string;
    try {
      path = decodeURIComponent(second ?? "");
    } catch {
      return DEFAULT_ROUTE;
    }
    return isOpenable(path) ? { view: "topics", place: { kind: "doc", path } } : DEFAULT_ROUTE;
  }
  if (second !== undefined && !SLUG.test(second)) return DEFAULT_ROUTE;
  switch (first) {
    case "stream":
      return { view: "stream", filter: second ?? null };
    case "topics":
      return second !== undefined ? { view: "topics", place: { kind: "topic", slug: second } } : DEFAULT_ROUTE;
    case "files":
      return second === undefined ? { view: "topics", place: { kind: "files" } } : DEFAULT_ROUTE;
    case "settings":
      return second === undefined ? { view: "settings" } : DEFAULT_ROUTE;
    default:
      return DEFAULT_ROUTE;
  }
}

export function placeKey(place: Place | null | undefined): string | null {
  if (!place) return null;
  switch (place.kind) {
    case "topic":
      return `topic:${place.slug}`;
    case "doc":
      return `doc:${place.path}`;
    case "files":
      return null;
  }
}

export interface NavHistory {
  entries: Route[];
  index: number;
}

export const HISTORY_CAPACITY = 50;

export function newHistory(route: Route): NavHistory {
  return { entries: [route], index: 0 };
}

export function currentRoute(history: NavHistory): Route {
  return history.entries[history.index] ?? DEFAULT_ROUTE;
}

export function historyPush(history: NavHistory, route: Route): NavHistory {
  if (routeToHash(route) === routeToHash(currentRoute(history))) return history;
  const entries = [...history.entries.slice(0, history.index + 1), route].slice(-HISTORY_CAPACITY);
  return { entries, index: entries.length - 1 };
}

export function historyGo(history: NavHistory, delta: number): NavHistory {
  const index = history.index + delta;
  if (index < 0 || index >= history.entries.length) return history;
  return { entries: history.entries, index };
}

export interface TopicName {
  slug: string;
  name: string;
}

export function viewTitle(route: Route, topics: readonly TopicName[] = []): string {
  switch (route.view) {
    case "stream":
      return "Stream";
    case "settings":
      return "Settings";
    case "topics":
      switch (route.place.kind) {
        case "files":
          return "All files";
        case "doc": {
          const path = route.place.path;
          return path === BRAND_PATH ? "Brand" : fileName(path);
        }
        case "topic": {
          const slug = route.place.slug;
          return topics.find((t) => t.slug === slug)?.name ?? slug;
        }
      }
  }
}

export function windowTitle(vaultName: string, view: string): string {
  return `lodex/${vaultName} · ${view}`;
}
