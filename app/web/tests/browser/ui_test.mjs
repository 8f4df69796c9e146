// Drives the built page in headless Chromium against the demo backend, as a person would:
// first start, folder choice, a file dropped on the window, a played turn, and the look.
// usage: node ui_test.mjs [DIST_DIR [SCREENSHOT_DIR]]   (DIST_DIR defaults to app/web/dist)
import assert from "node:assert/strict";
import { join } from "node:path";
import { run } from "./harness.mjs";

await run(process.argv, async ({ origin, shots, open, check }) => {
  await check("first start: the splash, then the wizard's four steps", async () => {
    const { page, errors } = await open("?empty");
    await page.getByRole("status").filter({ hasText: "Starting…" }).waitFor({ state: "attached" });
    await page.locator("[data-slot=setup-wizard]").waitFor();
    assert.equal(await page.locator("[data-slot=setup-wizard]").getAttribute("data-steps"), "intro agent connect folder");
    assert.equal(await page.title(), "lodex");
    await page.screenshot({ path: join(shots, "wizard-empty.png") });
    assert.deepEqual(errors, []);
    await page.close();
  });

  await check("choosing a folder opens it on the Stream with the window title", async () => {
    const { page, errors } = await open("?empty#/settings");
    await page.getByRole("button", { name: "Choose your agent" }).click();
    await page.getByRole("button", { name: "Connect Claude" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    // The first open of a large folder takes a while: the step says it is working meanwhile.
    await page.evaluate(() => {
      const bridge = window.__LODEX__;
      const real = bridge.invoke.bind(bridge);
      const held = new Promise((resolve) => { window.__release = resolve; });
      bridge.invoke = (command, ...rest) => (command === "open_vault" ? held.then(() => real(command, ...rest)) : real(command, ...rest));
    });
    await page.getByRole("button", { name: "Choose a folder" }).click();
    await page.getByRole("status").filter({ hasText: /^Opening .+… The first time, a large folder takes a while\.$/ }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Choose a folder" }).isDisabled(), true);
    await page.screenshot({ path: join(shots, "wizard-folder-opening.png"), animations: "disabled" });
    await page.evaluate(() => window.__release());
    await page.locator("[data-slot=app-shell]").waitFor();
    assert.equal(new URL(page.url()).hash, "#/stream");
    await page.waitForFunction(() => document.title === "lodex/New vault · Stream");
    await page.screenshot({ path: join(shots, "app-shell-new-vault.png") });
    assert.deepEqual(errors, []);
    await page.close();
  });

  await check("another vault starts on the Stream; reopening the same one keeps the view", async () => {
    const { page, errors } = await open("#/settings");
    await page.locator("[data-slot=app-shell]").waitFor();
    assert.equal(await page.title(), "lodex/Halden & Moss · Settings");
    const changeFolder = async () => {
      await page.keyboard.press("Control+k");
      await page.getByRole("option", { name: "Change folder" }).click();
    };
    await changeFolder();
    await page.waitForFunction(() => document.title === "lodex/New vault · Stream");
    assert.equal(new URL(page.url()).hash, "#/stream");
    await page.keyboard.press("Control+,");
    await page.waitForFunction(() => location.hash === "#/settings");
    await changeFolder();
    await page.waitForTimeout(300);
    assert.equal(new URL(page.url()).hash, "#/settings");
    assert.equal(await page.title(), "lodex/New vault · Settings");
    assert.deepEqual(errors, []);
    await page.close();
  });

  await check("an agent that is not ready sends an open vault to the connect step", async () => {
    const { page } = await open("?claude=not_signed_in");
    await page.locator("[data-slot=setup-wizard]").waitFor();
    assert.equal(await page.locator("[data-slot=setup-wizard]").getAttribute("data-steps"), "connect");
    await page.close();
  });

  await check("a file dropped on the window does not navigate", async () => {
    const { page } = await open("#/settings");
    await page.locator("[data-slot=app-shell]").waitFor();
    const before = page.url();
    const prevented = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(["secret"], "notes.txt", { type: "text/plain" }));
      const over = new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true });
      const drop = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
      document.body.dispatchEvent(over);
      document.body.dispatchEvent(drop);
      return [over.defaultPrevented, drop.defaultPrevented];
    });
    assert.deepEqual(prevented, [true, true]);
    await page.waitForTimeout(200);
    assert.equal(page.url(), before);
    assert.equal(await page.title(), "lodex/Halden & Moss · Settings");
    await page.close();
  });

  await check("the design tokens are in force and the code font comes from the page itself", async () => {
    const { page, errors, requests } = await open("?empty");
    await page.locator("[data-slot=setup-wizard]").waitFor();
    const look = await page.evaluate(async () => {
      const root = getComputedStyle(document.documentElement);
      const body = getComputedStyle(document.body);
      const button = document.querySelector('[data-slot=button][data-variant=default]');
      const code = document.createElement("code");
      code.textContent = "SELECT 1";
      document.body.append(code);
      await document.fonts.load('16px "JetBrains Mono Variable"');
      return {
        dark: document.documentElement.classList.contains("dark"),
        background: root.getPropertyValue("--background").trim(),
        brand: root.getPropertyValue("--brand").trim(),
        bodyColour: body.backgroundColor,
        bodyText: body.color,
        grain: body.backgroundImage.startsWith('url("data:image/svg+xml'),
        buttonFill: button ? getComputedStyle(button).backgroundImage : "",
        codeFont: getComputedStyle(code).fontFamily,
        fontLoaded: document.fonts.check('16px "JetBrains Mono Variable"'),
        fontFaces: [...document.fonts].filter((f) => f.family.includes("JetBrains") && f.status === "loaded").length,
      };
    });
    assert.equal(look.dark, true);
    assert.equal(look.background, "oklch(16.5% .006 120)");
    assert.equal(look.brand, "oklch(95% .045 100)");
    assert.match(look.bodyColour, /^oklch\(0\.165 0\.006 120\)$/);
    assert.match(look.bodyText, /^oklch\(0\.9 0\.015 100\)$/);
    assert.equal(look.grain, true);
    assert.match(look.buttonFill, /linear-gradient\(135deg/);
    assert.match(look.codeFont, /^"JetBrains Mono Variable", ui-monospace, monospace$/);
    assert.equal(look.fontLoaded, true);
    assert.ok(look.fontFaces >= 1);
    // The page is one document: no script, style or font is fetched from anywhere.
    assert.deepEqual(requests.filter((u) => !u.startsWith("data:") && !u.startsWith("blob:")), [`${origin}/?empty`]);
    assert.deepEqual(errors, []);
    await page.close();
  });
  // The clock is the context's: this case comes last.
  await check("the played turn's events arrive in order at their times", async () => {
    const { page, errors } = await open("", { clock: new Date("2026-11-02T09:00:00Z") });
    // From here on time moves only when the test says so.
    await page.clock.pauseAt(new Date("2026-11-02T09:01:00Z"));
    await page.evaluate(async () => {
      window.__seen = [];
      const t0 = Date.now();
      await window.__LODEX__.listen("stream", ({ payload: e }) => {
        const what = e.kind === "entry" ? `entry ${e.entry.kind}${e.entry.tool ? " " + e.entry.tool : ""}` : e.kind === "busy" ? `busy ${e.turn}` : e.kind;
        window.__seen.push(`${Date.now() - t0} ${what}`);
      });
      window.__request = await window.__LODEX__.invoke("ask", { text: "One-pager please", topic: "q3-reporting" });
    });
    await page.clock.runFor(2740);
    const early = await page.evaluate(() => window.__seen.filter((l) => !l.endsWith("delta")));
    assert.equal(early.at(-1), "2650 entry agent");
    await page.clock.runFor(100);
    const seen = await page.evaluate(() => window.__seen);
    const lines = seen.filter((l) => !l.endsWith("delta"));
    assert.deepEqual(lines, [
      "50 busy turn-1",
      "50 model",
      "350 entry activity mcp__vault__set_turn_topics",
      "550 entry activity Read",
      "850 entry activity mcp__vault__query_table",
      "1150 entry activity Write",
      "2650 entry agent",
      "2750 entry turn_end",
      "2750 busy null",
    ]);
    const deltas = seen.filter((l) => l.endsWith("delta")).map((l) => Number(l.split(" ")[0]));
    assert.deepEqual(deltas, Array.from({ length: 15 }, (_, i) => 1550 + 60 * i));
    assert.equal((await page.evaluate(() => window.__request)).turn, "turn-1");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
