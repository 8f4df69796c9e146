// Topic helpers shared by the Stream, the composer and the topic pickers.
import type { StreamEntry, TopicSummary } from "./types";

// A hashtag: "#" at the start or after white space, letters, digits and "-" with at least
// one letter, trailing "-" left out of the capture, only punctuation up to the next blank.
export const HASHTAG = /(?<=^|\s)#([a-z0-9-]*?[a-z][a-z0-9-]*?)-*(?=[^\s\p{L}\p{N}_]*(?:\s|$))/giu;

export function hashtags(text: string): string[] {
  return Array.from(text.matchAll(new RegExp(HASHTAG.source, HASHTAG.flags)), (m) => m[1]!.toLowerCase());
}

export function entryKey(entry: StreamEntry): string {
  if ("id" in entry && entry.id) return entry.id;
  const turn = "turn" in entry && entry.turn ? entry.turn : "";
  const ts = "ts" in entry ? entry.ts : "created" in entry ? (entry.created ?? "") : "";
  return `${entry.kind}:${turn}:${ts}`;
}

export interface Suggestion {
  label: string;
  text: string;
}

function suggestionPair(slugs: string[]): Suggestion[] {
  const out: Suggestion[] = [];
  if (slugs[0] !== undefined) out.push(both(`Summarise #${slugs[0]} in five bullets`));
  if (slugs[1] !== undefined) out.push(both(`What’s still open in #${slugs[1]}?`));
  return out;
}

function both(text: string): Suggestion {
  return { label: text, text };
}

export function askSuggestions(topics: readonly TopicSummary[], slug?: string | null): Suggestion[] {
  if (slug) return suggestionPair([slug, slug]);
  const ranked = topics.filter((t) => t.items >= 1).sort((a, b) => b.items - a.items);
  return suggestionPair(ranked.slice(0, 2).map((t) => t.slug));
}

export interface TopicOption {
  value: string;
  label: string;
  create?: true;
}

export function topicOptions(
  query: string,
  topics: readonly { slug: string; name: string | null }[],
  exclude: readonly string[] = [],
): TopicOption[] {
  const q = query.trim().replace(/^#/, "").toLowerCase();
  const s = q.replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  const options: TopicOption[] = topics
    .filter((t) => !exclude.includes(t.slug))
    .filter((t) => t.slug.includes(s) || (t.name ?? "").toLowerCase().includes(q))
    .map((t) => ({
      value: t.slug,
      label: t.name && t.name !== t.slug ? `${t.name} (#${t.slug})` : `#${t.slug}`,
    }));
  if (/[a-z]/.test(s) && !exclude.includes(s) && !topics.some((t) => t.slug === s)) {
    options.push({ value: s, label: `Create #${s}`, create: true });
  }
  return options;
}
