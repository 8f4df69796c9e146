// The frame around the views for one open vault. This first version keeps the navigation
// history and the titles; the sidebar, header and views arrive on top of it.
import { useEffect, useState } from "react";
import type { HarnessStatus, VaultInfo } from "../client/types";
import { Button } from "../ui/Button";
import { currentRoute, hashToRoute, historyPush, newHistory, type Route, routeToHash, viewTitle } from "./routes";
import { useWindowTitle } from "./useWindowTitle";

export interface AppShellProps {
  vault: VaultInfo;
  status: HarnessStatus | null;
  onSwitch: () => void;
  onSwitchAgent: () => void;
}

export function AppShell({ vault, onSwitch, onSwitchAgent }: AppShellProps) {
  const [history, setHistory] = useState(() => newHistory(hashToRoute(window.location.hash)));
  const route = currentRoute(history);
  const hash = routeToHash(route);
  const title = viewTitle(route);

  useEffect(() => {
    if (window.location.hash !== hash) window.history.replaceState(null, "", hash);
  }, [hash]);
  useWindowTitle(vault.name, title);

  const go = (next: Route) => setHistory((h) => historyPush(h, next));

  return (
    <div data-slot="app-shell" className="flex h-dvh flex-col">
      <header className="flex items-center gap-2 border-b px-4 py-2">
        <span className="font-medium">{vault.name}</span>
        <span className="text-sm text-muted-foreground">{title}</span>
        <span className="flex-1" />
        <Button variant="ghost" size="sm" onClick={() => go({ view: "stream", filter: null })}>
          Stream
        </Button>
        <Button variant="ghost" size="sm" onClick={() => go({ view: "settings" })}>
          Settings
        </Button>
        <Button variant="outline" size="sm" onClick={onSwitchAgent}>
          Switch agent
        </Button>
        <Button variant="outline" size="sm" onClick={onSwitch}>
          Change folder
        </Button>
      </header>
      <main className="flex-1 overflow-auto p-6">
        <h1 className="text-subhead font-medium">{title}</h1>
      </main>
    </div>
  );
}
