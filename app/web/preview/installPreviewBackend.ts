// Outside the desktop shell the page runs against this in-memory backend: it stands in for
// the shell's bridge, delivering commands to the demo and its events to the page.
import type { BridgeEvent, PageBridge } from "../client/bridge";
import { setFileSrcConverter } from "../client/vaultImage";
import { parseDemoParams } from "./params";
import { PreviewBackend } from "./PreviewBackend";

export function installPreviewBackend(): PreviewBackend {
  window.__PREVIEW__ = true;
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const emit = (event: string, payload: unknown) => {
    for (const l of [...(listeners.get(event) ?? [])]) l({ event, payload: structuredClone(payload) });
  };
  const backend = new PreviewBackend(parseDemoParams(window.location.search), emit);
  const bridge: PageBridge = {
    invoke: (command, payload, options) => backend.invoke(command, payload, options?.headers),
    listen: async (event, handler) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      // Each subscription is its own entry, so one view can subscribe twice.
      const own = (e: BridgeEvent) => handler(e);
      set.add(own);
      return () => {
        set.delete(own);
      };
    },
  };
  window.__LODEX__ = bridge;
  setFileSrcConverter(backend.fileSrc);
  return backend;
}
