// What the artifact card reads from an HTML artifact's text: whether it is a deck, its title,
// and the state of the numbers it cites.
import { fileName } from "../client/paths";
import type { ArtifactMeta } from "../client/types";
import { type Cite, htmlCitations, htmlQueryIds } from "../markdown/citations";

const CLASS_ATTR = /(?:^|\s)class\s*=\s*(?:"([^"]*)"|'([^']*)')/gi;

// Some class names `slide` as a whole word, in any case ("slide-title" counts, "slideshow" not).
export function isHtmlDeck(html: string): boolean {
  for (const m of html.matchAll(CLASS_ATTR)) if (/\bslide\b/i.test(m[1] ?? m[2] ?? "")) return true;
  return false;
}

export function artifactTitle(path: string, meta: ArtifactMeta | null): string {
  if (meta?.title) return meta.title;
  const name = fileName(path);
  const bare = name.replace(/\.html$/i, "");
  return bare || path;
}

export interface CitationState {
  cited: number;
  stale: number;
  staleCites: Cite[];
}

export function citationState(html: string | null, staleIds: readonly string[]): CitationState {
  if (!html) return { cited: 0, stale: 0, staleCites: [] };
  const spans = htmlCitations(html);
  const refs = htmlQueryIds(html);
  const staleCites = spans.filter((c) => staleIds.includes(c.id));
  const staleRefs = refs.filter((id) => staleIds.includes(id));
  return { cited: spans.length + refs.length, stale: staleCites.length + staleRefs.length, staleCites };
}
