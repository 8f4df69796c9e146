// Drives the Stream in headless Chromium against the demo backend, as a person would:
// a played turn with a controlled clock, stop, undo, paging, filters, the composer,
// citations and the scroller; screenshots of the Stream mid-turn and after it.
// usage: node stream_test.mjs [DIST_DIR [SCREENSHOT_DIR]]   (DIST_DIR defaults to app/web/dist)
import assert from "node:assert/strict";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { cases, chromiumOptions, distAndShots, startPreview } from "./harness.mjs";

const { dist, shots } = distAndShots(process.argv);
const { check, finish } = cases();

// Records the commands the page sends and the event handlers it registers, so a test can
// push an event of its own the way the core would.
function recordBridge() {
  window.__calls = [];
  window.__handlers = {};
  let bridge;
  Object.defineProperty(window, "__LODEX__", {
    configurable: true,
    get: () => bridge,
    set: (b) => {
      bridge = {
        ...b,
        invoke: (command, payload, options) => {
          window.__calls.push(command);
          // A test can make a command fail with the core's sentence.
          const failure = window.__fail?.[command];
          return failure ? Promise.reject(failure) : b.invoke(command, payload, options);
        },
        listen: async (event, handler) => {
          (window.__handlers[event] ??= []).push(handler);
          const off = await b.listen(event, handler);
          return () => {
            window.__handlers[event] = window.__handlers[event].filter((h) => h !== handler);
            off();
          };
        },
      };
    },
  });
  window.__emit = (payload) => {
    for (const h of window.__handlers.stream ?? []) h({ event: "stream", payload: structuredClone(payload) });
  };
}

const T0 = new Date("2026-11-02T09:00:00Z");
const PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAF0lEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";

const { child, origin } = await startPreview(dist);
let browser;
try {
  browser = await chromium.launch(chromiumOptions);

  // Each case gets a context of its own: the clock and the local storage are the context's.
  async function open(query = "", { clock = false, height = 800, wait = true } = {}) {
    const context = await browser.newContext({ viewport: { width: 1280, height } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await page.addInitScript(recordBridge);
    if (clock) await page.clock.install({ time: T0 });
    await page.goto(`${origin}/${query}`);
    if (wait) await page.locator("[data-slot=stream-view] [data-slot=message-scroller-item]").first().waitFor();
    else await page.locator("[data-slot=composer]").waitFor();
    return { page, errors };
  }

  const editor = (page) => page.locator("[data-slot=composer] .ProseMirror");
  const turns = (page) => page.locator("[data-slot=turn]");
  const viewport = (page) => page.locator("[data-slot=message-scroller-viewport]");

  // From here on the page's time moves only when the test says so.
  async function pause(page) {
    await page.clock.pauseAt(new Date(T0.getTime() + 60_000));
  }

  async function send(page, text) {
    await editor(page).click();
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
  }

  await check("a request shows its pending bubble, the trace, the streamed text and the files it changed", async () => {
    const { page, errors } = await open("", { clock: true });
    await pause(page);
    await page.evaluate(() => {
      window.__sawPending = false;
      new MutationObserver(() => {
        if (document.querySelector("[data-slot=request][data-pending]")) window.__sawPending = true;
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await send(page, "Prepare Q3");
    const bubble = page.locator("[data-slot=request]").filter({ hasText: "Prepare Q3" });
    await bubble.waitFor();
    assert.equal(await page.evaluate(() => window.__sawPending), true);
    assert.equal(await bubble.count(), 1);

    await page.clock.runFor(600);
    const turn = turns(page).last();
    await turn.locator("[data-slot=trace-line]").nth(1).waitFor();
    assert.deepEqual(await turn.locator("[data-slot=trace-line]").allInnerTexts(), ["Tuned in to #q3-reporting", "Read topics/q3-reporting.md"]);
    assert.match(await turn.locator("[data-slot=working-line]").innerText(), /…$/);

    await page.clock.runFor(1300);
    const liveText = turn.locator("[data-slot=live-text]");
    await liveText.waitFor();
    assert.match(await liveText.innerText(), /^I wrote a one-page/);
    assert.equal(await turn.locator("[data-slot=working-line]").count(), 0);
    await page.screenshot({ path: join(shots, "stream-mid-turn.png") });

    await page.clock.runFor(1200);
    await turn.locator("[data-slot=turn-summary]").waitFor();
    assert.equal(await turn.locator("[data-slot=turn-summary]").innerText(), "1 file changed: q3-one-pager.md");
    assert.equal(await liveText.count(), 0);
    assert.match(await turn.innerText(), /It's in deliverables\/q3-one-pager\.md\./);
    assert.equal(await turn.locator("[data-slot=doc-card]").count(), 1);
    assert.equal(await page.getByRole("status").filter({ hasText: "Reply from the agent ready" }).count(), 1);
    // The scroller follows in animation frames, which run on the page's clock.
    await page.waitForTimeout(50);
    await page.clock.runFor(50);
    await page.screenshot({ path: join(shots, "stream-after-turn.png") });

    await turn.getByRole("button", { name: "Undo" }).click();
    await turn.getByText("Undone. Your files are back the way they were.").waitFor();
    assert.equal(await turn.getByRole("button", { name: "Undo" }).count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("Stop while the reply streams ends the turn as stopped", async () => {
    const { page, errors } = await open("", { clock: true });
    await pause(page);
    await send(page, "Prepare Q3");
    await page.clock.runFor(1800);
    await page.locator("[data-slot=live-text]").waitFor();
    await page.getByRole("button", { name: "Stop the request" }).click();
    await page.clock.runFor(100);
    const turn = turns(page).last();
    await turn.locator("[data-slot=turn-summary]").waitFor();
    assert.equal(await turn.locator("[data-slot=turn-summary]").innerText(), "Stopped · 1 file changed: q3-one-pager.md");
    assert.equal(await page.locator("[data-slot=live-text]").count(), 0);
    await page.getByRole("button", { name: "Send request" }).waitFor();
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("a refused undo names the files that changed since, until the next entry", async () => {
    const { page, errors } = await open("?refuse");
    const seed = page.locator("[data-slot=turn][data-turn=turn-seed]");
    await seed.getByRole("button", { name: "Undo" }).click();
    const refusal = seed.getByText("Can’t undo yet: deliverables/q3-one-pager.md changed since. Undo the newer request first.");
    await refusal.waitFor();
    assert.equal(await page.getByText("Can’t undo yet").count(), 1);
    await page.evaluate(() => window.__emit({ kind: "entry", entry: { kind: "activity", turn: "turn-x", ts: "2026-11-02T09:00:00.000Z", tool: "Read", label: "Read a" } }));
    await refusal.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("scrolling up loads the previous month and keeps the first visible message in place", async () => {
    const { page, errors } = await open("", { height: 560 });
    assert.equal(await page.getByText("Renewal calls for the Nordics moved to November.").count(), 0);
    // The turn's document card reads its file after the Stream shows; measure once it has.
    await page.locator("[data-slot=doc-card]:not([aria-busy])").first().waitFor();
    const before = await viewport(page).evaluate((v) => {
      // As a reader does: the wheel says the scroll is theirs, not the Stream following its end.
      v.dispatchEvent(new WheelEvent("wheel", { deltaY: -400 }));
      v.scrollTop = 150;
      const top = v.getBoundingClientRect().top;
      const el = [...v.querySelectorAll("[data-message-id]")].find((e) => e.getBoundingClientRect().bottom > top);
      return { id: el.dataset.messageId, top: el.getBoundingClientRect().top };
    });
    await page.getByText("Renewal calls for the Nordics moved to November.").waitFor();
    const after = await viewport(page).evaluate(
      (v, id) => v.querySelector(`[data-message-id="${id}"]`).getBoundingClientRect().top,
      before.id,
    );
    assert.ok(Math.abs(after - before.top) <= 1, `moved from ${before.top} to ${after}`);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("an entry that arrives twice is shown once", async () => {
    const { page, errors } = await open();
    const note = "Finance closed the quarter; kpis_q3.csv is final.";
    await page.evaluate(() => {
      const agent = { kind: "agent", turn: "turn-seed", ts: "2026-10-07T09:01:30.000Z", text: "One more thing." };
      window.__emit({ kind: "entry", entry: agent });
      window.__emit({ kind: "entry", entry: agent });
      window.__emit({
        kind: "entry",
        entry: { kind: "note", id: "2026-10-06T07:55:00.000Z", created: "2026-10-06T07:55:00.000Z", text: "Finance closed the quarter; kpis_q3.csv is final.", topics: ["q3-reporting"], filed_by: "user" },
      });
    });
    await page.getByText("One more thing.").waitFor();
    assert.equal(await page.getByText("One more thing.").count(), 1);
    assert.equal(await page.getByText(note).count(), 1);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("a topic route filters the Stream and Escape shows everything", async () => {
    const { page, errors } = await open("#/stream/emea-churn");
    const bar = page.locator("[data-slot=filter-bar]");
    await bar.waitFor();
    assert.match(await bar.innerText(), /Conversation about emea-churn/);
    assert.equal(await page.getByText("Prepare a one-pager on Q3 revenue").count(), 0);
    await page.getByText("Renewal calls for the Nordics moved to November.").waitFor();
    assert.equal(await page.locator("[data-slot=composer] [role=tab][aria-selected=true]").innerText(), "emea-churn");
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });
    assert.equal(new URL(page.url()).hash, "#/stream");
    await page.getByText("Prepare a one-pager on Q3 revenue").waitFor();
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("a topic with nothing yet shows the empty state, and its first note takes its place", async () => {
    const { page, errors } = await open("#/stream/hiring", { wait: false });
    await page.getByText("Nothing about hiring yet").waitFor();
    assert.equal(await page.getByText("Ask about it, or jot a note for it below. Both show up here.").count(), 1);
    const chips = page.locator("[data-slot=stream-view] button.rounded-full").filter({ hasText: "#hiring" });
    assert.deepEqual(await chips.allInnerTexts(), ["Summarise #hiring in five bullets", "What’s still open in #hiring?"]);
    await page.screenshot({ path: join(shots, "stream-empty-topic.png") });
    await chips.first().click();
    await page.waitForFunction(() => document.querySelector("[data-slot=composer] .ProseMirror").innerText === "Summarise #hiring in five bullets");
    await editor(page).click();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("Loop for the analyst role is booked.");
    await page.keyboard.press("Enter");
    await page.locator("[data-slot=request]").filter({ hasText: "Loop for the analyst role" }).waitFor();
    assert.equal(await page.getByText("Nothing about hiring yet").count(), 0);
    assert.equal(await page.locator("[data-slot=composer] [role=tab][aria-selected=true]").innerText(), "hiring");
    assert.equal((await editor(page).innerText()).trim(), "");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("the composer keeps four topic tabs and remembers them", async () => {
    const { page, errors } = await open();
    const tabNames = () => page.locator("[data-slot=composer] [role=tab]").allInnerTexts();
    await page.waitForFunction(() => document.querySelectorAll("[data-slot=composer] [role=tab]").length === 4);
    assert.deepEqual(await tabNames(), ["Ask", "q3-reporting", "emea-churn", "hiring"]);
    for (const name of ["alpha", "beta"]) {
      await page.getByRole("button", { name: "Open or create a topic tab" }).click();
      await page.getByRole("textbox", { name: "Find or create topic" }).fill(name);
      await page.keyboard.press("Enter");
      await page.waitForFunction((n) => [...document.querySelectorAll("[data-slot=composer] [role=tab]")].some((t) => t.textContent === n), name);
    }
    assert.deepEqual(await tabNames(), ["Ask", "beta", "alpha", "q3-reporting", "emea-churn"]);
    assert.equal(await page.evaluate(() => localStorage.getItem("lodex:composer-tabs")), '["beta","alpha","q3-reporting","emea-churn"]');
    // The editable element itself carries the composer's name, and follows the tab.
    assert.equal(await page.getByRole("textbox", { name: "Note for #beta", exact: true }).evaluate((el) => el.isContentEditable), true);
    assert.equal(await page.locator("[data-slot=composer] [aria-label='Note for #beta']").count(), 1);
    await page.locator("[data-slot=composer] [role=tab]", { hasText: "Ask" }).click();
    assert.equal(await page.getByRole("textbox", { name: "Request", exact: true }).evaluate((el) => el.isContentEditable), true);
    await page.locator("[data-slot=composer] [role=tab]", { hasText: "alpha" }).click();
    assert.equal(await editor(page).getAttribute("aria-label"), "Note for #alpha");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("each tab keeps its draft, and notes wait while a turn runs", async () => {
    const { page, errors } = await open();
    await editor(page).click();
    await page.keyboard.type("Ask draft");
    await page.keyboard.press("Control+2");
    await page.locator("[data-slot=composer][data-mode=note]").waitFor();
    assert.equal((await editor(page).innerText()).trim(), "");
    await page.keyboard.type("Note draft");
    await page.keyboard.press("Control+1");
    await page.locator("[data-slot=composer][data-mode=ask]").waitFor();
    assert.equal(await editor(page).innerText(), "Ask draft");
    const q3 = page.locator("[data-slot=composer] [role=tab]", { hasText: "q3-reporting" });
    assert.equal(await q3.locator(".sr-only").innerText(), ", unsaved draft");
    await page.keyboard.press("Control+2");
    await page.locator("[data-slot=composer][data-mode=note]").waitFor();
    assert.equal(await editor(page).innerText(), "Note draft");
    // The Stream stays mounted while another view shows.
    await page.keyboard.press("Control+,");
    await page.waitForFunction(() => location.hash === "#/settings");
    assert.equal(await page.locator("[data-slot=stream-view]").isVisible(), false);
    await page.keyboard.press("Control+1");
    await page.locator("[data-slot=stream-view]").waitFor();
    await page.locator("[data-slot=composer][data-mode=note]").waitFor();
    assert.equal(await editor(page).innerText(), "Note draft");
    await page.keyboard.press("Control+1");

    await page.keyboard.press("Control+a");
    await page.keyboard.type("Prepare Q3");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Stop the request" }).waitFor();
    assert.equal(await q3.isDisabled(), true);
    assert.equal(await q3.getAttribute("title"), "Notes wait until the agent is done");
    await page.keyboard.press("Control+2");
    await page.waitForTimeout(100);
    assert.equal(await page.locator("[data-slot=composer]").getAttribute("data-mode"), "ask");
    await page.keyboard.type("still typing");
    assert.equal(await editor(page).innerText(), "still typing");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("a refused request leaves no bubble and gives its text back; a refused note keeps its text", async () => {
    const { page, errors } = await open();
    await page.evaluate(() => (window.__fail = { ask: "no vault is open", capture: "io: disk full" }));
    await send(page, "Prepare Q3");
    const alert = page.getByRole("alert").filter({ hasText: "Request not sent. Try again." });
    await alert.waitFor();
    assert.equal(await alert.innerText(), "Request not sent. Try again. no vault is open");
    assert.equal(await page.locator("[data-slot=request]").filter({ hasText: "Prepare Q3" }).count(), 0);
    assert.equal(await editor(page).innerText(), "Prepare Q3");
    await page.getByRole("button", { name: "Send request" }).waitFor();

    await page.keyboard.press("Control+2");
    await page.keyboard.type("Keep me");
    await page.keyboard.press("Enter");
    await page.getByRole("alert").filter({ hasText: "Note not added. Try again. io: disk full" }).waitFor();
    assert.equal(await editor(page).innerText(), "Keep me");
    assert.deepEqual(errors.filter((e) => !e.includes("no vault is open") && !e.includes("disk full")), []);
    await page.context().close();
  });

  await check("the model menu picks the model for the next request", async () => {
    const { page, errors } = await open();
    const button = page.getByRole("button", { name: "Model: Opus" });
    await button.click();
    const items = page.getByRole("menuitemradio");
    assert.deepEqual(await items.allInnerTexts(), ["Default\nYour plan’s default", "Opus", "Sonnet", "Haiku"]);
    assert.equal(await items.first().getAttribute("aria-checked"), "true");
    await page.getByRole("menuitemradio", { name: "Sonnet" }).click();
    await page.getByRole("button", { name: "Model: Sonnet" }).waitFor();
    assert.equal(await page.evaluate(() => window.__calls.includes("set_model")), true);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("Enter in a list adds an item and Ctrl+Enter sends the note", async () => {
    const { page, errors } = await open();
    await page.locator("[data-slot=composer] [role=tab]", { hasText: "hiring" }).click();
    await editor(page).click();
    await page.keyboard.type("Shortlist:");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("- first");
    await page.keyboard.press("Enter");
    await page.keyboard.type("second");
    assert.equal(await editor(page).locator("li").count(), 2);
    await page.keyboard.press("Control+Enter");
    const bubble = page.locator("[data-slot=request]").filter({ hasText: "Shortlist:" });
    await bubble.waitFor();
    assert.equal(await bubble.locator("li").count(), 2);
    assert.match(await bubble.innerText(), /Filed under #hiring\./);
    assert.equal((await editor(page).innerText()).trim(), "");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("a checklist's boxes are named To do and Done", async () => {
    const { page, errors } = await open();
    await page.locator("[data-slot=composer] [role=tab]", { hasText: "hiring" }).click();
    await editor(page).click();
    await page.getByRole("toolbar", { name: "Formatting" }).getByRole("button", { name: "Checklist" }).click();
    await page.keyboard.type("Call the panel");
    const box = editor(page).getByRole("checkbox");
    assert.equal(await box.getAttribute("aria-label"), "To do");
    await box.click();
    await editor(page).getByRole("checkbox", { name: "Done", exact: true }).waitFor();
    assert.equal(await box.isDisabled(), false);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("text that looks like markdown is sent as it was typed", async () => {
    const { page, errors } = await open();
    await page.locator("[data-slot=composer] [role=tab]", { hasText: "hiring" }).click();
    await editor(page).click();
    const typed = "3) EMEA_margin is 2*3 [draft] <b>not bold</b> &amp; ~done~";
    await page.keyboard.type(typed);
    await page.keyboard.press("Control+Enter");
    const bubble = page.locator("[data-slot=request]").filter({ hasText: "EMEA_margin" });
    await bubble.waitFor();
    assert.equal(await bubble.locator("[data-slot=markdown]").innerText(), typed);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("raw HTML typed in a note is sent and shows as text", async () => {
    const { page, errors } = await open();
    await page.locator("[data-slot=composer] [role=tab]", { hasText: "hiring" }).click();
    await editor(page).click();
    const typed = '<b>rawbold</b> <a href="https://example.org/">x</a> & AT&T &amp; a < b';
    await page.keyboard.type(typed);
    await page.keyboard.press("Control+Enter");
    const bubble = page.locator("[data-slot=request]").filter({ hasText: "rawbold" });
    await bubble.waitFor();
    const shown = bubble.locator("[data-slot=markdown]");
    assert.equal(await shown.innerText(), typed);
    assert.equal(await shown.locator("b, strong").count(), 0);
    assert.equal((await editor(page).innerText()).trim(), "");
    await bubble.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, "stream-note-raw-html.png") });
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("typing #q3 suggests the topic and picking it completes the tag", async () => {
    const { page, errors } = await open();
    await editor(page).click();
    await page.keyboard.type("Summarise #q3");
    const list = page.getByRole("listbox", { name: "Topics" });
    await list.waitFor();
    assert.deepEqual(await list.getByRole("option").allInnerTexts(), ["#q3-reporting", "Create #q3"]);
    await page.keyboard.press("Enter");
    await list.waitFor({ state: "detached" });
    assert.equal(await editor(page).innerText(), "Summarise #q3-reporting ");
    assert.equal(await editor(page).locator("[data-mention=q3-reporting]").count(), 1);
    assert.equal(await page.locator("[data-slot=request]").filter({ hasText: "Summarise" }).count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("a pasted file is a file link that waits for sending", async () => {
    const { page, errors } = await open();
    await page.locator("[data-slot=composer] [role=tab]", { hasText: "q3-reporting" }).click();
    await editor(page).click();
    await page.keyboard.type("Brief ");
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(["the brief"], "brief.txt", { type: "text/plain" }));
      document.querySelector("[data-slot=composer] .ProseMirror").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    const link = editor(page).getByRole("button", { name: "brief.txt" });
    await link.waitFor();
    assert.equal(await link.getAttribute("data-slot"), "file-link");
    assert.equal(await link.getAttribute("title"), "Added to the vault when you send");
    assert.equal(await link.isDisabled(), true);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("a pasted image stays pending until the note is sent", async () => {
    const { page, errors } = await open();
    await page.locator("[data-slot=composer] [role=tab]", { hasText: "q3-reporting" }).click();
    await editor(page).click();
    await page.keyboard.type("Chart ");
    await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], "Q3 chart.png", { type: "image/png" }));
      document.querySelector("[data-slot=composer] .ProseMirror").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    }, PNG);
    const img = editor(page).locator("img:not(.ProseMirror-separator)");
    await img.waitFor();
    assert.match(await img.getAttribute("src"), /^blob:/);
    assert.equal(await img.getAttribute("alt"), "Q3 chart");
    assert.equal(await page.evaluate(() => window.__calls.filter((c) => c === "add_attachment").length), 0);
    await page.keyboard.press("Control+Enter");
    const bubble = page.locator("[data-slot=request]").filter({ hasText: "Chart" });
    await bubble.waitFor();
    assert.equal(await page.evaluate(() => window.__calls.filter((c) => c === "add_attachment").length), 1);
    const shown = bubble.locator("img");
    await shown.waitFor();
    assert.equal(await shown.getAttribute("alt"), "Q3 chart");
    assert.match(await shown.getAttribute("src"), /^blob:/);
    assert.equal(await shown.evaluate((i) => i.complete && i.naturalWidth), 8);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("raw HTML in a reply is shown as text, and a citation opens its calculation", async () => {
    const { page, errors } = await open();
    await page.evaluate(() => {
      window.__emit({
        kind: "entry",
        entry: {
          kind: "agent",
          turn: "turn-seed",
          ts: "2026-10-07T09:01:30.000Z",
          text: 'EMEA revenue was [1,290,000](q:Q1#r3c3 "EMEA revenue") <img src=x onerror="window.__xss=1">.\n\n<div class="raw">raw block</div>',
        },
      });
    });
    const turn = page.locator("[data-slot=turn][data-turn=turn-seed]");
    await turn.getByText("raw block").waitFor();
    assert.equal(await turn.locator("img, div.raw").count(), 0);
    assert.match(await turn.innerText(), /<img src=x onerror="window.__xss=1">/);
    assert.equal(await turn.locator("[data-slot=raw-html]").innerText(), '<div class="raw">raw block</div>');
    assert.equal(await page.evaluate(() => window.__xss), undefined);

    await turn.getByRole("button", { name: "1,290,000, EMEA revenue" }).first().click();
    const panel = page.getByRole("region", { name: "Calculation" });
    await panel.waitFor();
    const cell = panel.locator("td[data-cited]");
    await cell.waitFor();
    assert.equal(await cell.innerText(), "1,290,000");
    assert.match(await cell.evaluate((td) => getComputedStyle(td).boxShadow), /inset/);
    assert.equal(await panel.locator("tr[data-cited] td").first().innerText(), "EMEA");
    assert.match(await panel.innerText(), /3 rows · from sources\/kpis_q3\.csv \(3f1c9a7\)/);
    await panel.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, "stream-calculation.png") });
    await panel.getByRole("button", { name: "Close calculation" }).click();
    await panel.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  await check("the scroller follows the streamed reply and lets go after a wheel up", async () => {
    const { page, errors } = await open("", { clock: true, height: 560 });
    await pause(page);
    await send(page, "Prepare Q3");
    const gap = () => viewport(page).evaluate((v) => v.scrollHeight - v.clientHeight - v.scrollTop);
    const endButton = page.locator("[data-slot=message-scroller-button]");
    for (const step of [600, 1000, 300]) {
      await page.clock.runFor(step);
      await page.waitForTimeout(50);
      await page.clock.runFor(20);
      assert.ok((await gap()) <= 8, `not at the bottom after ${step} ms: ${await gap()}`);
      assert.equal(await endButton.getAttribute("data-active"), "false");
    }
    await viewport(page).hover();
    await page.mouse.wheel(0, -300);
    await page.waitForTimeout(100);
    await page.clock.runFor(20);
    const top = await viewport(page).evaluate((v) => v.scrollTop);
    await page.clock.runFor(1000);
    await page.waitForTimeout(50);
    await page.clock.runFor(20);
    await turns(page).last().locator("[data-slot=turn-summary]").waitFor();
    assert.equal(await viewport(page).evaluate((v) => v.scrollTop), top);
    assert.ok((await gap()) > 8, `gap ${await gap()}`);
    assert.equal(await endButton.getAttribute("data-active"), "true");
    // The button scrolls smoothly, which takes real time.
    await endButton.click();
    for (let i = 0; i < 40 && (await gap()) > 8; i++) {
      await page.clock.runFor(20);
      await page.waitForTimeout(50);
    }
    assert.ok((await gap()) <= 8, `gap ${await gap()}`);
    assert.equal(await endButton.getAttribute("data-active"), "false");
    assert.deepEqual(errors, []);
    await page.context().close();
  });
} finally {
  await browser?.close();
  child.kill();
}

finish(`screenshots in ${shots}`);
