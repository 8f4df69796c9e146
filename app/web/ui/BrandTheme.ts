// One brand value for the whole UI, read from the vault's brand file and refreshed when the
// brand changes or another vault is opened.
import { useSyncExternalStore } from "react";
import { api } from "../client/api";
import { BRAND_PATH } from "../client/constants";
import { pathsTouch } from "../client/refresh";
import { type Brand, brandFromFrontmatter } from "./brand";

type Listener = () => void;

class BrandThemeStore {
  private value: Brand | null = null;
  private listeners = new Set<Listener>();
  private started = false;
  private generation = 0;
  private vaultId: string | null = null;

  current = (): Brand | null => this.value;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    this.start();
    return () => {
      this.listeners.delete(listener);
    };
  };

  // A different vault never shows the previous one's brand, not even while its own loads.
  vaultOpened(vaultId: string): void {
    if (this.vaultId === vaultId) return;
    this.vaultId = vaultId;
    if (!this.started) return;
    this.set(null);
    void this.load();
  }

  private start(): void {
    if (this.started) return;
    this.started = true;
    void this.load();
    void api
      .onVaultChanged((paths) => {
        if (pathsTouch(paths, ["brand/"])) void this.load();
      })
      .catch(() => {});
  }

  private async load(): Promise<void> {
    const mine = ++this.generation;
    let brand: Brand | null = null;
    try {
      const doc = await api.readDoc(BRAND_PATH);
      brand = doc.exists ? brandFromFrontmatter(doc.frontmatter ?? {}) : null;
    } catch {
      brand = null;
    }
    if (mine === this.generation) this.set(brand);
  }

  private set(brand: Brand | null): void {
    this.value = brand;
    for (const l of this.listeners) l();
  }
}

export const BrandTheme = new BrandThemeStore();

export function useBrand(): Brand | null {
  return useSyncExternalStore(BrandTheme.subscribe, BrandTheme.current);
}
