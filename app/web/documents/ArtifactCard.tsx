// An HTML artifact of the vault: opened by the system's own application, exported as a
// standalone page or, for decks, measured by the slide capture into an editable PowerPoint
// file, with its earlier exports and the state of the numbers it cites.
import { Menu } from "@base-ui/react/menu";
import { ChevronDown, ExternalLink, FileCode, FileDown, LoaderCircle, type LucideIcon, Presentation } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { api } from "../client/api";
import { ErrorLine } from "../client/ErrorLine";
import { type ErrorNotice, toNotice } from "../client/errors";
import { type AliveGuard, aliveGuard, type ChangeRecord, docAffected, pathsTouch } from "../client/refresh";
import type { ArtifactMeta, ExportInfo, ExportSummary, SlideScene } from "../client/types";
import { SlideCapture } from "../capture/SlideCapture";
import { Button, buttonClass } from "../ui/Button";
import { ButtonGroup } from "../ui/ButtonGroup";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import { artifactTitle, citationState, isHtmlDeck } from "./artifact";
import { CitationFooter } from "./CitationFooter";
import { ExportList } from "./ExportList";
import { RefreshPanel } from "./RefreshPanel";
import { StaleNotice } from "./StaleNotice";

type ArtifactFormat = "pptx" | "html";

const RUNNING_LABEL: Record<ArtifactFormat, string> = {
  pptx: "Exporting to PowerPoint…",
  html: "Exporting to HTML…",
};

const JUST_EXPORTED_MS = 3000;

export const readFailed = (path: string) => `Couldn’t read ${path}. If it moved, find it under All files.`;
export const openFailed = (path: string) => `Couldn’t open ${path}. Open it from the vault folder instead.`;

const item =
  "flex cursor-default items-center gap-2 rounded px-2 py-1.5 text-sm outline-none data-highlighted:bg-accent data-disabled:opacity-50";
const popup =
  "min-w-48 rounded-[calc(var(--radius-md)+3px)] bg-popover p-1 text-popover-foreground shadow-md ring-1 ring-foreground/10 outline-none";

// `version` is the change record: the card reloads when it concerns this artifact or the brand.
export function ArtifactCard({ path, version }: { path: string; version: ChangeRecord }) {
  const [html, setHtml] = useState<string | null>(null);
  const [meta, setMeta] = useState<ArtifactMeta | null>(null);
  const [readError, setReadError] = useState<ErrorNotice | null>(null);
  const [stale, setStale] = useState<string[]>([]);
  const [refreshOpen, setRefreshOpen] = useState(false);
  const [exports, setExports] = useState<ExportInfo[]>([]);
  const [notes, setNotes] = useState<string[]>([]);
  const [exportError, setExportError] = useState<ErrorNotice | null>(null);
  const [running, setRunning] = useState<ArtifactFormat | null>(null);
  const [recent, setRecent] = useState<string | null>(null);

  const runningRef = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const guard = useRef<AliveGuard>(aliveGuard());
  useEffect(() => {
    guard.current = aliveGuard();
    return () => {
      guard.current.cancel();
      if (timer.current) clearTimeout(timer.current);
    };
  }, [path]);

  const loaded = useRef<{ path: string; version: ChangeRecord } | null>(null);
  useEffect(() => {
    const prev = loaded.current;
    loaded.current = { path, version };
    const unconcerned = !docAffected(path, version) && !pathsTouch(version.paths, ["brand/"]);
    if (prev && prev.path === path && prev.version !== version && unconcerned) return;
    const g = aliveGuard();
    api.exportsOf(path).then(g.wrap(setExports), g.wrap(() => setExports([])));
    api.readArtifact(path).then(
      g.wrap((text: string) => {
        setHtml(text);
        setReadError(null);
      }),
      g.wrap((e: unknown) => setReadError(toNotice(readFailed(path))(e))),
    );
    api.artifactMeta(path).then(g.wrap(setMeta), () => {});
    api.staleQueries(path).then(g.wrap(setStale), g.wrap(() => setStale([])));
    return g.cancel;
  }, [path, version]);

  const deck = html !== null && isHtmlDeck(html);
  const title = artifactTitle(path, meta);
  const cites = useMemo(() => citationState(html, stale), [html, stale]);
  const sources = meta?.sources ?? [];

  const exportAs = async (format: ArtifactFormat) => {
    if (runningRef.current) return;
    runningRef.current = true;
    const live = guard.current;
    setRunning(format);
    setExportError(null);
    try {
      let result: ExportSummary;
      if (format === "pptx") {
        const prepared = await api.prepareArtifactCapture(path);
        const scene = await SlideCapture(prepared, title);
        result = await api.exportArtifactScene(path, scene as unknown as SlideScene);
      } else {
        result = await api.exportArtifact(path, "html");
      }
      live.wrap(() => {
        setNotes(result.notes ?? []);
        setExportError(null);
        setRecent(result.path);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setRecent(null), JUST_EXPORTED_MS);
      })();
      api.exportsOf(path).then(live.wrap(setExports), () => {});
    } catch (e) {
      live.wrap(() => setExportError(toNotice("Couldn’t export it.", () => void exportAs(format))(e)))();
    } finally {
      runningRef.current = false;
      live.wrap(() => setRunning(null))();
    }
  };

  const open = () =>
    api.openDoc(path).then(
      () => guard.current.wrap(() => setReadError(null))(),
      (e: unknown) => guard.current.wrap(() => setReadError(toNotice(openFailed(path))(e)))(),
    );

  const Icon = deck ? Presentation : FileCode;
  const busy = running !== null;
  const formats: [ArtifactFormat, string, LucideIcon][] = deck
    ? [["pptx", "Export as PowerPoint", Presentation], ["html", "Export as HTML", FileDown]]
    : [["html", "Export as HTML", FileDown]];

  return (
    <article data-slot="artifact-card" className="flex flex-col gap-3 rounded-xl border bg-card p-4 text-card-foreground">
      <header className="flex items-start gap-3">
        <span aria-hidden="true" className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-brand-muted text-brand">
          <Icon className="size-4" />
        </span>
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <Tooltip>
            <TooltipTrigger
              delay={500}
              render={
                <h3 tabIndex={0} className="line-clamp-2 text-base font-semibold outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50">
                  {title}
                </h3>
              }
            />
            <TooltipContent side="bottom">{title}</TooltipContent>
          </Tooltip>
          <span title={path} className="truncate font-mono text-xs text-muted-foreground">
            {path}
          </span>
        </div>
        <ButtonGroup>
          <Button size="sm" onClick={open}>
            <ExternalLink data-icon="inline-start" /> Open
          </Button>
          <Menu.Root>
            <Menu.Trigger
              disabled={busy}
              aria-busy={busy || undefined}
              aria-label={busy ? "Exporting" : "More options"}
              className={buttonClass("default", "icon-sm", "border-l border-l-primary-foreground/15")}
            >
              {busy ? <LoaderCircle className="motion-safe:animate-spin" /> : <ChevronDown />}
            </Menu.Trigger>
            <Menu.Portal>
              <Menu.Positioner align="end" sideOffset={4} className="z-50">
                <Menu.Popup className={popup}>
                  {formats.map(([format, label, ItemIcon]) => (
                    <Menu.Item key={format} className={item} disabled={busy} onClick={() => void exportAs(format)}>
                      {running === format ? (
                        <>
                          <LoaderCircle className="size-4 motion-safe:animate-spin" /> Exporting…
                        </>
                      ) : (
                        <>
                          <ItemIcon className="size-4" /> {label}
                        </>
                      )}
                    </Menu.Item>
                  ))}
                </Menu.Popup>
              </Menu.Positioner>
            </Menu.Portal>
          </Menu.Root>
        </ButtonGroup>
      </header>
      <ErrorLine notice={readError} className="text-sm" />
      <ExportList exports={exports} notes={notes} error={exportError} running={running ? RUNNING_LABEL[running] : null} recent={recent} />
      {cites.stale > 0 && !refreshOpen ? <StaleNotice count={cites.stale} onRefresh={() => setRefreshOpen(true)} /> : null}
      {cites.stale > 0 && refreshOpen ? (
        <RefreshPanel cites={cites.staleCites} refreshKey={version.n} onClose={() => setRefreshOpen(false)} />
      ) : null}
      {cites.cited > 0 || sources.length > 0 ? <CitationFooter cited={cites.cited} sources={sources} /> : null}
    </article>
  );
}
