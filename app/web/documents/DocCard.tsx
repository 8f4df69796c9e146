// A markdown document of the vault: a card under the turn that changed it, or its own page
// with the editor, exports and actions when shown open.
import { ChevronRight, Eye, FileText, Pencil } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { api } from "../client/api";
import { ErrorLine } from "../client/ErrorLine";
import { fileName } from "../client/paths";
import { type ErrorNotice, toNotice } from "../client/errors";
import { aliveGuard, type ChangeRecord, docAffected } from "../client/refresh";
import { useGo, useHeadingObserver } from "../frame/shellContext";
import { CalculationPanel } from "../markdown/CalculationPanel";
import { type Cite, citeRecords } from "../markdown/citations";
import { MarkdownView } from "../markdown/MarkdownView";
import { documentRoundTrip } from "../markdown/MarkdownRoundTrip";
import { BrandScope } from "../ui/BrandScope";
import { Button } from "../ui/Button";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import { CitationFooter } from "./CitationFooter";
import { DeckPreview } from "./DeckPreview";
import { isDeck } from "./deck";
import { DocActionsMenu } from "./DocActionsMenu";
import { DocExportList, OPEN_FAILED } from "./ExportList";
import { RefreshPanel } from "./RefreshPanel";
import { RichDocEditor } from "./RichDocEditor";
import { StaleNotice } from "./StaleNotice";
import { previewText } from "./docText";
import { useDocExports } from "./useDocExports";
import { useDocument } from "./useDocument";

export interface DocCardProps {
  path: string;
  refreshKey: ChangeRecord;
  open?: boolean;
}

export function DocCard({ path, refreshKey, open = false }: DocCardProps) {
  const go = useGo();
  const [openError, setOpenError] = useState<ErrorNotice | null>(null);
  const [expanded, setExpanded] = useState(open);
  const [cite, setCite] = useState<Cite | null>(null);
  const [editingDeck, setEditingDeck] = useState(false);
  const [stale, setStale] = useState<string[]>([]);
  const [refreshOpen, setRefreshOpen] = useState(false);
  const [tick, setTick] = useState(0);
  const [heading, setHeading] = useState<HTMLHeadingElement | null>(null);
  useHeadingObserver(open ? heading : null);

  const seen = useRef(refreshKey);
  useEffect(() => {
    if (seen.current === refreshKey) return;
    seen.current = refreshKey;
    if (docAffected(path, refreshKey)) setTick((t) => t + 1);
  }, [refreshKey, path]);

  const deliverable = path.startsWith("deliverables/");
  const { doc, readError, save } = useDocument(path, tick);
  useEffect(() => {
    if (!deliverable) return;
    const g = aliveGuard();
    api.staleQueries(path).then(
      g.wrap((ids: string[]) => setStale(ids)),
      g.wrap(() => setStale([])),
    );
    return g.cancel;
  }, [path, tick, deliverable]);

  const exportsTracked = deliverable || path.startsWith("sources/");
  const exports = useDocExports(exportsTracked ? path : null, tick);
  const preview = doc?.exists ? previewText(doc.body) : "";
  const cites = useMemo(() => citeRecords(preview).cites, [preview]);
  const staleCites = cites.filter((c) => stale.includes(c.id));

  if (readError) return <ErrorLine notice={readError} className="text-sm" />;
  // A Stream card keeps its place while it loads, so the Stream does not jump under the reader.
  if (!doc) return open ? null : <article data-slot="doc-card" aria-busy="true" className="h-72 rounded-xl border bg-card" />;
  if (!doc.exists) return <p className="text-sm text-muted-foreground">{path} is no longer in the vault.</p>;

  const title = doc.title ?? fileName(path);
  const deck = isDeck(doc.frontmatter);
  const editing = deliverable && open && (!deck || editingDeck);
  const sources = Array.isArray(doc.frontmatter.sources) ? doc.frontmatter.sources.map((s) => String(s)) : [];

  return (
    <article data-slot="doc-card" className="flex flex-col gap-3 rounded-xl border bg-card p-4 text-card-foreground">
      <div className="flex items-start gap-3">
        <span className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-brand-muted">
          <FileText aria-hidden="true" className="size-4 text-brand" />
        </span>
        <div className="flex min-w-0 flex-1 flex-col">
          <Tooltip>
            <TooltipTrigger
              delay={500}
              render={
                open ? (
                  <h1 ref={setHeading} tabIndex={0} className="line-clamp-2 text-lg font-semibold outline-none">
                    {title}
                  </h1>
                ) : (
                  <h3 tabIndex={0} className="line-clamp-2 text-lg font-semibold outline-none">
                    {title}
                  </h3>
                )
              }
            />
            <TooltipContent side="bottom">{title}</TooltipContent>
          </Tooltip>
          <span className="truncate font-mono text-xs text-muted-foreground">{path}</span>
        </div>
        {open ? (
          <div className="flex items-center gap-1">
            {deliverable && deck ? (
              <Button variant="ghost" size="sm" onClick={() => setEditingDeck((e) => !e)}>
                {editingDeck ? <Eye /> : <Pencil />} {editingDeck ? "Preview" : "Edit"}
              </Button>
            ) : null}
            <DocActionsMenu
              path={path}
              title={title}
              doc={doc}
              exports={exports}
              onOpenError={(e) => setOpenError(toNotice(OPEN_FAILED)(e))}
              onDeleted={async () => {
                await api.deleteFile(path);
                go({ view: "topics", place: { kind: "files" } });
              }}
            />
          </div>
        ) : (
          <Button variant="ghost" size="sm" onClick={() => go({ view: "topics", place: { kind: "doc", path } })}>
            Open <ChevronRight />
          </Button>
        )}
      </div>
      <ErrorLine notice={openError} />
      {exportsTracked ? <DocExportList exports={exports} /> : null}
      {staleCites.length > 0 ? <StaleNotice count={staleCites.length} onRefresh={() => setRefreshOpen(true)} /> : null}
      {refreshOpen && staleCites.length > 0 ? <RefreshPanel cites={staleCites} refreshKey={tick} onClose={() => setRefreshOpen(false)} /> : null}
      {editing ? (
        <RichDocEditor text={doc.body} load={documentRoundTrip()} save={save} label={`Edit ${doc.title ?? path}`} path={path} headings={[1, 2, 3]} />
      ) : (
        <>
          <BrandScope className={expanded ? undefined : "relative max-h-56 overflow-hidden"}>
            {deck ? <DeckPreview body={doc.body} onCite={setCite} /> : <MarkdownView text={preview} onCite={setCite} />}
            {expanded ? null : <div aria-hidden="true" className="pointer-events-none absolute inset-x-0 bottom-0 h-12 bg-gradient-to-b from-transparent to-card" />}
          </BrandScope>
          {expanded ? null : (
            <button type="button" className="self-start text-sm text-brand underline-offset-4 hover:underline" onClick={() => setExpanded(true)}>
              Show all
            </button>
          )}
        </>
      )}
      {cite ? <CalculationPanel cite={cite} onClose={() => setCite(null)} /> : null}
      {deliverable && (cites.length > 0 || sources.length > 0) ? <CitationFooter cited={cites.length} sources={sources} /> : null}
    </article>
  );
}
