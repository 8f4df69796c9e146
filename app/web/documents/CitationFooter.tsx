// The foot of a document card: how many numbers it cites, and from which files.
import { fileName } from "../client/paths";
import { citedNumbers } from "./docText";

export function CitationFooter({ cited, sources }: { cited: number; sources: string[] }) {
  const short = sources.map((s) => fileName(s)).join(", ");
  return (
    <footer data-slot="citation-footer" className="flex items-center gap-3 border-t pt-2 text-sm text-muted-foreground">
      {cited > 0 ? <span>{citedNumbers(cited)}</span> : null}
      {sources.length ? (
        <span title={sources.join(", ")} className="ml-auto min-w-0 truncate font-mono text-xs">
          {short}
        </span>
      ) : null}
    </footer>
  );
}
