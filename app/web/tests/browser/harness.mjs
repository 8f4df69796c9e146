// Shared by the browser tests: the built page served by `vite preview`, Debian's Chromium
// through playwright-core, and a tiny runner that reports each case.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

export const freePort = () =>
  new Promise((res, rej) => {
    const srv = createServer();
    srv.once("error", rej);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });

export async function startPreview(dist) {
  const port = await freePort();
  const child = spawn(
    process.execPath,
    [join(webDir, "node_modules/vite/bin/vite.js"), "preview", "--outDir", dist, "--host", "127.0.0.1", "--port", String(port), "--strictPort"],
    { cwd: webDir, stdio: ["ignore", "pipe", "pipe"] },
  );
  let log = "";
  child.stdout.on("data", (d) => (log += d));
  child.stderr.on("data", (d) => (log += d));
  const origin = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(origin + "/")).ok) return { child, origin };
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill();
  throw new Error(`vite preview did not start:\n${log}`);
}

// Debian's Chromium, headless, without the background traffic a test has no use for.
export const chromiumOptions = {
  executablePath: process.env.LODEX_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
};

// The page to serve and where its screenshots go, from the command line [DIST_DIR [SCREENSHOT_DIR]].
export function distAndShots(argv) {
  const dist = resolve(argv[2] || join(webDir, "dist"));
  const shots = resolve(argv[3] || join(tmpdir(), "lodex-web-screenshots"));
  mkdirSync(shots, { recursive: true });
  return { dist, shots };
}

// Named cases that keep going after a failure; `finish` prints the tally (and where the
// output is) and exits with the outcome. LODEX_ONLY (a pattern) runs only the matching cases,
// for working on one of them.
export function cases() {
  let passed = 0;
  let failed = 0;
  const only = process.env.LODEX_ONLY ? new RegExp(process.env.LODEX_ONLY) : null;
  return {
    async check(name, fn) {
      if (only && !only.test(name)) return;
      try {
        await fn();
        passed++;
        console.log(`ok - ${name}`);
      } catch (e) {
        failed++;
        console.log(`not ok - ${name}\n${e.stack || e}`);
      }
    },
    finish(output) {
      console.log(`${passed} passed, ${failed} failed; ${output}`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
}

// Runs `body` with {origin, shots, open, check} in one Chromium profile; exits with the outcome.
export async function run(argv, body) {
  const { dist, shots } = distAndShots(argv);
  const { check, finish } = cases();
  const profile = mkdtempSync(join(tmpdir(), "web-ui-"));
  const { child, origin } = await startPreview(dist);
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, { ...chromiumOptions, viewport: { width: 1280, height: 800 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
    // A fresh page per case with empty local storage (kept across its own reloads), recording
    // page errors and every request it makes. `clock` (a Date) starts the page's controlled clock there.
    const open = async (query, { viewport, clock } = {}) => {
      const page = await context.newPage();
      if (viewport) await page.setViewportSize(viewport);
      const errors = [];
      const requests = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
      page.on("request", (r) => requests.push(r.url()));
      await page.addInitScript(() => {
        if (!sessionStorage.getItem("fresh")) {
          localStorage.clear();
          sessionStorage.setItem("fresh", "1");
        }
      });
      if (clock) await page.clock.install({ time: clock });
      await page.goto(`${origin}/${query}`);
      return { page, errors, requests };
    };
    await body({ origin, shots, open, check });
  } finally {
    await context?.close();
    child.kill();
    rmSync(profile, { recursive: true, force: true });
  }
  finish(`screenshots in ${shots}`);
}
