import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { PageBridge } from "../client/bridge";

// The store is one per page; each test gets a fresh module.
let brandOf: Record<string, string | null>;
let openVault: string;
let changed: ((p: unknown) => void) | null;
let reads: number;

beforeEach(() => {
  vi.resetModules();
  brandOf = { A: "#FFE600", B: null };
  openVault = "A";
  changed = null;
  reads = 0;
  const bridge: PageBridge = {
    invoke: async (command) => {
      if (command !== "read_doc") return null;
      reads++;
      const primary = brandOf[openVault];
      // The first vault's brand file answers slowly.
      await new Promise((r) => setTimeout(r, openVault === "A" ? 20 : 0));
      return primary === null || primary === undefined
        ? { path: "brand/brand.md", exists: false, title: null, frontmatter: {}, body: "" }
        : { path: "brand/brand.md", exists: true, title: null, frontmatter: { primary_color: primary }, body: "" };
    },
    listen: async (event, handler) => {
      changed = (payload) => handler({ event, payload });
      return () => {};
    },
  };
  (globalThis as { window?: unknown }).window = { __LODEX__: bridge };
});

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

const settle = () => new Promise((r) => setTimeout(r, 40));

test("the brand follows the brand file and never outlives its vault", async () => {
  const { BrandTheme } = await import("./BrandTheme");
  BrandTheme.vaultOpened("A");
  const unsubscribe = BrandTheme.subscribe(() => {});
  await settle();
  expect(BrandTheme.current()?.vars["--brand-primary"]).toBe("#FFE600");

  // Changes elsewhere leave it alone; a change under brand/ reloads it.
  brandOf.A = "#2E6B4F";
  changed!({ paths: ["topics/q3.md"] });
  await settle();
  expect(reads).toBe(1);
  changed!({ paths: ["brand/brand.md"] });
  await settle();
  expect(BrandTheme.current()?.vars["--brand-primary"]).toBe("#2E6B4F");

  // Another vault without a brand: the first vault's brand is gone at once and stays gone.
  openVault = "B";
  BrandTheme.vaultOpened("B");
  expect(BrandTheme.current()).toBeNull();
  await settle();
  expect(BrandTheme.current()).toBeNull();
  unsubscribe();
});

test("an answer for the previous vault arriving late is dropped", async () => {
  const { BrandTheme } = await import("./BrandTheme");
  BrandTheme.vaultOpened("A");
  BrandTheme.subscribe(() => {});
  // The first read is still pending when the vault changes.
  openVault = "B";
  BrandTheme.vaultOpened("B");
  await settle();
  expect(BrandTheme.current()).toBeNull();
});
