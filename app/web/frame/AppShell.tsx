// The frame around the views while a vault is open and its agent is ready: navigation,
// header, sidebar, shortcuts, and what the views share.
import { ArrowLeft, ArrowRight, Search } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../client/api";
import { insideShell } from "../client/bridge";
import { readStorage, writeStorage } from "../client/storage";
import { useStreamEvents } from "../client/subscribe";
import type { HarnessStatus, VaultInfo } from "../client/types";
import { ConfirmDialog } from "../documents/ConfirmDialog";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { Kbd } from "../ui/Kbd";
import { modifierName, modifierSymbol } from "../ui/keys";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import { AgentStatusPopover } from "./AgentStatusPopover";
import { CommandPalette } from "./CommandPalette";
import { previousMonthName } from "./palette";
import { parseRecent, recentKey, visitRecent } from "./recent";
import {
  currentRoute,
  hashToRoute,
  historyGo,
  historyPush,
  newHistory,
  placeKey,
  type Route,
  routeToHash,
  viewTitle,
} from "./routes";
import { SettingsView } from "./SettingsView";
import { ShellContext } from "./shellContext";
import { keyPressOf, shortcutFor } from "./shortcuts";
import { Sidebar } from "./Sidebar";
import { SidebarToggle } from "./SidebarToggle";
import type { StreamDraft } from "./streamDraft";
import { useSidebar } from "./useSidebar";
import { useTopicsOverview } from "./useTopicsOverview";
import { PlaceView, StreamView } from "./views";
import { useWindowTitle } from "./useWindowTitle";

export interface AppShellProps {
  vault: VaultInfo;
  status: HarnessStatus | null;
  onSwitch: () => void;
  onSwitchAgent: () => void;
}

interface WriteOptions {
  text?: string;
  filter?: string | null;
  mode?: "ask";
  send?: true;
}

function clearOldDescription(): string {
  return `Requests and replies from before ${previousMonthName()} are deleted for good, along with the Undo on those turns and the earlier versions of your files kept for it. This frees space and keeps the app quick to open. Your notes, topics and files stay, and so do the calculations they cite.`;
}

function NavButton({ name, arrow, disabled, keys, onClick }: { name: string; arrow: "←" | "→"; disabled: boolean; keys: string; onClick: () => void }) {
  return (
    <Tooltip>
      <TooltipTrigger
        delay={1000}
        render={
          <Button variant="ghost" size="icon-sm" aria-label={name} aria-keyshortcuts={keys} disabled={disabled} onClick={onClick} />
        }
      >
        {arrow === "←" ? <ArrowLeft /> : <ArrowRight />}
      </TooltipTrigger>
      <TooltipContent side="bottom">
        {name} <Kbd>{`${modifierSymbol()}${arrow}`}</Kbd>
      </TooltipContent>
    </Tooltip>
  );
}

export function AppShell({ vault, status: initialStatus, onSwitch, onSwitchAgent }: AppShellProps) {
  const [history, setHistory] = useState(() => newHistory(hashToRoute(window.location.hash)));
  const route = currentRoute(history);
  const hash = routeToHash(route);
  const [status, setStatus] = useState<HarnessStatus | null>(initialStatus);
  const lastStatus = useRef<HarnessStatus | null>(initialStatus);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [clearOpen, setClearOpen] = useState(false);
  const [draft, setDraft] = useState<StreamDraft | null>(null);
  const [headingVisible, setHeadingVisible] = useState(true);
  const [recent, setRecent] = useState<string[]>([]);
  const [model, setModel] = useState<string | null>(null);
  const { overview, error: overviewError, change } = useTopicsOverview();
  const sidebar = useSidebar();

  // The filter of the last Stream shown, read by handlers that outlive a render.
  const lastStreamFilter = useRef<string | null>(null);
  if (route.view === "stream") lastStreamFilter.current = route.filter;

  useEffect(() => {
    if (window.location.hash !== hash) window.history.replaceState(null, "", hash);
  }, [hash]);

  const title = viewTitle(route, overview?.topics ?? []);
  useWindowTitle(vault.name, title);

  const go = useCallback((next: Route) => setHistory((h) => historyPush(h, next)), []);
  const move = useCallback((delta: number) => setHistory((h) => historyGo(h, delta)), []);

  const write = useCallback(
    (o: WriteOptions) => {
      go({ view: "stream", filter: "filter" in o ? (o.filter ?? null) : lastStreamFilter.current });
      setDraft({
        ...(o.text !== undefined ? { text: o.text } : {}),
        ...(o.mode ? { mode: o.mode } : {}),
        ...(o.send ? { send: o.send } : {}),
        at: Date.now(),
      });
    },
    [go],
  );

  const onWrite = useCallback((text?: string) => write(text === undefined ? {} : { text }), [write]);
  const onAsk = useCallback((slug: string) => write({ text: `#${slug} `, filter: slug, mode: "ask" }), [write]);

  const recheck = useCallback(() => {
    setStatus(null);
    api.harnessStatus().then(
      (s) => {
        lastStatus.current = s;
        setStatus(s);
      },
      () => setStatus(lastStatus.current),
    );
  }, []);

  const currentKey = route.view === "topics" ? placeKey(route.place) : null;
  useEffect(() => {
    const key = recentKey(vault.vault_id);
    const list = visitRecent(parseRecent(readStorage(key)), currentKey);
    if (currentKey) writeStorage(key, JSON.stringify(list));
    setRecent(list);
  }, [vault.vault_id, currentKey]);

  useStreamEvents((e) => {
    if (e.kind === "model") setModel(e.model);
  });

  // Window-wide shortcuts; the latest state is read through a ref.
  const keyState = useRef({ paletteOpen, route });
  keyState.current = { paletteOpen, route };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { paletteOpen: open, route: r } = keyState.current;
      const s = shortcutFor(keyPressOf(e), { paletteOpen: open, filteredStream: r.view === "stream" && r.filter !== null });
      if (!s) return;
      if (s.prevent) e.preventDefault();
      switch (s.action) {
        case "palette":
          setPaletteOpen((o) => !o);
          break;
        case "stream":
          go({ view: "stream", filter: lastStreamFilter.current });
          break;
        case "settings":
          go({ view: "settings" });
          break;
        case "sidebar":
          sidebar.toggle();
          break;
        case "back":
          move(-1);
          break;
        case "forward":
          move(1);
          break;
        case "compose":
          write({});
          break;
        case "unfilter":
          go({ view: "stream", filter: null });
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [go, move, write, sidebar.toggle]);

  // The mouse's own back and forward buttons, inside the desktop window only.
  useEffect(() => {
    if (!insideShell()) return;
    const onUp = (e: MouseEvent) => {
      if (e.button === 3) move(-1);
      else if (e.button === 4) move(1);
    };
    window.addEventListener("mouseup", onUp);
    return () => window.removeEventListener("mouseup", onUp);
  }, [move]);

  const context = useMemo(() => ({ go, setHeadingVisible }), [go]);
  const onStream = route.view === "stream";
  const titleHidden = !onStream && headingVisible;
  const mod = modifierName();
  const paletteRecent = recent.filter((k) => k !== currentKey);

  return (
    <ShellContext.Provider value={context}>
      <div data-slot="app-shell" className="flex h-dvh flex-col">
        <header className="grid h-12 shrink-0 grid-cols-[1fr_auto_1fr] items-center gap-2 border-b px-2">
          <div className="flex min-w-0 items-center gap-0.5">
            <SidebarToggle sidebar={sidebar} />
            <NavButton name="Back" arrow="←" keys={`${mod}+ArrowLeft ${mod}+[`} disabled={history.index === 0} onClick={() => move(-1)} />
            <NavButton
              name="Forward"
              arrow="→"
              keys={`${mod}+ArrowRight ${mod}+]`}
              disabled={history.index >= history.entries.length - 1}
              onClick={() => move(1)}
            />
            <h1
              aria-live="polite"
              data-hidden={titleHidden ? "" : undefined}
              className={cn(
                "ml-1 min-w-0 truncate text-sm font-medium transition-[opacity,translate] duration-200 ease-out",
                titleHidden && "opacity-0 motion-safe:translate-y-1",
              )}
            >
              {title}
            </h1>
          </div>
          <AgentStatusPopover status={status} model={model} onRecheck={recheck} onSwitchAgent={onSwitchAgent} />
          <div className="flex justify-end">
            <Button variant="outline" size="sm" aria-label="Search topics and commands" className="sm:w-60 sm:justify-start" onClick={() => setPaletteOpen(true)}>
              <Search />
              <span className="hidden flex-1 text-left text-muted-foreground sm:inline">Search</span>
              <Kbd className="hidden sm:inline-flex">{`${modifierSymbol()}K`}</Kbd>
            </Button>
          </div>
        </header>
        <div className="relative flex min-h-0 flex-1">
          <Sidebar sidebar={sidebar} route={route} overview={overview} error={overviewError} go={go} />
          <main className="flex min-w-0 flex-1 flex-col">
            <StreamView
              vault={vault}
              status={status}
              filter={onStream ? route.filter : lastStreamFilter.current}
              draft={draft}
              onWrite={onWrite}
              hidden={!onStream}
            />
            {route.view === "topics" ? (
              <PlaceView
                place={route.place}
                overview={overview}
                error={overviewError}
                change={change}
                onAsk={onAsk}
              />
            ) : null}
            {route.view === "settings" ? <SettingsView /> : null}
          </main>
        </div>
        <CommandPalette
          open={paletteOpen}
          onOpenChange={setPaletteOpen}
          go={go}
          recent={paletteRecent}
          onSend={(text) => write({ text, filter: null, mode: "ask", send: true })}
          onSwitchVault={onSwitch}
          onCheckStatus={recheck}
          onClearOld={() => setClearOpen(true)}
        />
        <ConfirmDialog
          open={clearOpen}
          onOpenChange={setClearOpen}
          title="Clear old conversations?"
          description={clearOldDescription()}
          action="Clear conversations"
          onDelete={async () => {
            await api.clearOldConversations();
            go({ view: "stream", filter: lastStreamFilter.current });
          }}
        />
      </div>
    </ShellContext.Provider>
  );
}
