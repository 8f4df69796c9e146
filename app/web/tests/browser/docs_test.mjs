// The document, page, topic, all-files and brand views, driven as a person would against
// the demo backend.
// usage: node docs_test.mjs [DIST_DIR [SCREENSHOT_DIR]]
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { run } from "./harness.mjs";

// Records the commands the page sends from its first one on, and lets a case answer some of
// them itself: the recorder wraps the demo bridge as the page installs it.
function spyInit(answers) {
  window.__calls = [];
  window.__answers = answers;
  Object.defineProperty(window, "__LODEX__", {
    configurable: true,
    get() {
      return window.__lodexBridge;
    },
    set(bridge) {
      const real = bridge.invoke.bind(bridge);
      bridge.invoke = (command, payload, options) => {
        window.__calls.push({ command, payload });
        const a = window.__answers[command];
        // Answers by path leave the other paths to the demo backend.
        if (a && "byPath" in a) return payload?.path in a.byPath ? Promise.resolve(a.byPath[payload.path]) : real(command, payload, options);
        if (a && "reject" in a) return Promise.reject(a.reject);
        if (a && "value" in a) return Promise.resolve(a.value);
        return real(command, payload, options);
      };
      window.__lodexBridge = bridge;
    },
  });
}
const calls = (page, command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.payload), command);

const DELIVERABLE = "#/doc/deliverables%2Fq3-one-pager.md";

await run(process.argv, async ({ shots, open, check }) => {
  const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`), animations: "disabled", fullPage: true });
  const view = async (hash, answers = {}) => {
    const o = await open("");
    await o.page.addInitScript(spyInit, answers);
    // The shell reads the hash only when it mounts.
    await o.page.goto(new URL(hash, o.page.url()).href);
    await o.page.reload();
    await o.page.locator("[data-slot=app-shell]").waitFor();
    return o;
  };
  // The Stream stays mounted, hidden, behind the place view; cases look inside the place.
  const place = (page) => page.locator("[data-slot=place-view]");

  await check("a deliverable opened as a page: autosave after typing and leaving sends one save", async () => {
    const { page, errors } = await view(DELIVERABLE);
    const editor = place(page).getByRole("textbox", { name: /^Edit / });
    await editor.waitFor();
    await shot(page, "doc-page");
    await editor.locator("p").last().click();
    await page.keyboard.press("End");
    await page.keyboard.type(" Checked twice.");
    await place(page).getByRole("heading", { level: 1 }).first().click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "edit_doc"));
    await page.waitForTimeout(1200);
    const saves = await calls(page, "edit_doc");
    assert.equal(saves.length, 1);
    assert.match(saves[0].body, /Checked twice\.$/);
    // Every untouched line is sent as it was stored.
    const stored = saves[0].base.trim().split("\n");
    const sent = saves[0].body.split("\n");
    assert.equal(sent.length, stored.length);
    assert.equal(sent.filter((l, i) => l !== stored[i]).length, 1);
    assert.deepEqual(errors, []);
  });

  await check("leaving the page within the pause still saves the edit", async () => {
    const { page } = await view(DELIVERABLE);
    const editor = place(page).getByRole("textbox", { name: /^Edit / });
    await editor.waitFor();
    await editor.locator("p").last().click();
    await page.keyboard.press("End");
    await page.keyboard.type(" Left quickly.");
    // Settings by its shortcut: the editor goes away with its timer still pending.
    await page.keyboard.press("Control+,");
    await page.waitForFunction(() => location.hash === "#/settings");
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "edit_doc"));
    const saves = await calls(page, "edit_doc");
    assert.equal(saves.length, 1);
    assert.match(saves[0].body, /Left quickly\.$/);
  });

  await check("a change made elsewhere shows the conflict, and the current version restores", async () => {
    const { page } = await view(DELIVERABLE, { edit_doc: { reject: "changed since it was opened: deliverables/q3-one-pager.md" } });
    const editor = place(page).getByRole("textbox", { name: /^Edit / });
    await editor.waitFor();
    const before = await editor.innerText();
    await editor.locator("p").last().click();
    await page.keyboard.type(" Mine.");
    await place(page).getByText("This changed elsewhere, so your edit isn’t saved.").waitFor({ timeout: 3000 });
    await shot(page, "doc-conflict");
    await place(page).getByRole("button", { name: "Show the current version" }).click();
    await page.waitForFunction(() => !document.body.innerText.includes("This changed elsewhere"));
    assert.equal((await editor.innerText()).trim(), before.trim());
  });

  await check("a file over 25 MB dropped into the editor is refused and the text stays", async () => {
    const { page } = await view(DELIVERABLE);
    const editor = place(page).getByRole("textbox", { name: /^Edit / });
    await editor.waitFor();
    const before = await editor.innerText();
    await editor.evaluate((el) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(26_214_401)], "board-pack.pdf", { type: "application/pdf" }));
      const box = el.getBoundingClientRect();
      el.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, clientX: box.left + 20, clientY: box.top + 20, bubbles: true, cancelable: true }));
    });
    await place(page).getByText("The file wasn’t added. Try another one. board-pack.pdf is over 25 MB").waitFor();
    assert.equal((await editor.innerText()).trim(), before.trim());
    assert.equal((await calls(page, "add_attachment")).length, 0);
  });

  await check("a cited number from a changed file: the notice, and the refresh panel shows what moved", async () => {
    const { page } = await view(DELIVERABLE.replace("#", "?stale#"));
    await place(page).getByText(/Source updated: \d+ cited numbers come from a file that has changed since\./).waitFor();
    await place(page).getByRole("button", { name: "Refresh", exact: true }).click();
    const panel = place(page).getByRole("region", { name: "Refresh" });
    await panel.getByRole("columnheader", { name: "Now" }).waitFor();
    await panel.getByText("1,310,000").waitFor();
    await shot(page, "doc-refresh");
    // Q1 is cited several times but run once.
    assert.equal((await calls(page, "rerun_query")).filter((c) => c.id === "Q1").length, 1);
  });

  await check("the table toolbar keeps the header row, and the formatting toolbar follows a selection", async () => {
    const { page } = await view(DELIVERABLE);
    const editor = place(page).getByRole("textbox", { name: /^Edit / });
    await editor.waitFor();
    await editor.locator("th").first().click();
    const table = page.getByRole("toolbar", { name: "Table" });
    await table.waitFor();
    const del = table.getByRole("button", { name: "Delete row" });
    assert.equal(await del.getAttribute("aria-disabled"), "true");
    assert.equal(await del.getAttribute("title"), "The header row can’t be deleted");
    await del.click({ force: true });
    assert.equal(await editor.locator("tr").count(), 4);
    await shot(page, "doc-table-toolbar");
    await editor.locator("td").first().click();
    await table.getByRole("button", { name: "Add row below" }).click();
    assert.equal(await editor.locator("tr").count(), 5);
    await editor.locator("h2").first().dblclick();
    const formatting = page.getByRole("toolbar", { name: "Formatting" });
    await formatting.waitFor();
    assert.equal(await formatting.getByRole("button", { name: "Heading 2" }).getAttribute("aria-pressed"), "true");
    assert.deepEqual(await formatting.getByRole("button").evaluateAll((b) => b.map((x) => x.getAttribute("aria-label"))), [
      "Heading 1", "Heading 2", "Heading 3", "Bold", "Italic", "Code", "Bullet list", "Numbered list", "Checklist",
    ]);
    await shot(page, "doc-formatting-toolbar");
  });

  await check("the image description: Enter stores the typed text, Escape discards it", async () => {
    for (const [key, typed, want] of [["Escape", "Typed then dropped", "Old chart"], ["Enter", "New chart", "New chart"]]) {
      const path = "deliverables/q3-one-pager.md";
      const body = "# Chart\n\nSee ![Old chart](https://example.org/chart.png) here.\n";
      const { page } = await view(DELIVERABLE, {
        read_doc: { byPath: { [path]: { path, exists: true, title: "Chart", frontmatter: {}, body } } },
        edit_doc: { value: null },
      });
      // The window's WebKit: the editor takes the focus back at once, before the field's
      // state has changed, as it does there.
      await page.addInitScript(() =>
        Object.defineProperty(Navigator.prototype, "userAgent", {
          get: () => "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
        }),
      );
      await page.reload();
      const editor = place(page).getByRole("textbox", { name: /^Edit / });
      await editor.getByText("[image: Old chart]").click();
      const field = page.getByRole("textbox", { name: "Description" });
      await field.click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type(typed);
      await page.keyboard.press(key);
      await editor.getByText(`[image: ${want}]`).waitFor();
      // Leaving the editor saves what it holds.
      await place(page).getByRole("heading", { name: "Chart" }).first().click();
      await page.waitForTimeout(1200);
      const saves = await calls(page, "edit_doc");
      if (key === "Escape") assert.deepEqual(saves, [], key);
      else assert.deepEqual(saves.map((s) => s.body), ["# Chart\n\nSee ![New chart](https://example.org/chart.png) here."], key);
      assert.equal(await editor.getByText(`[image: ${typed}]`).count(), key === "Escape" ? 0 : 1, key);
      await page.close();
    }
  });

  await check("an attachment in the editor is a file link that opens the file", async () => {
    const path = "deliverables/q3-one-pager.md";
    const body = "# Brief\n\nRead [the brief](../attachments/brief.pdf) first.\n";
    const { page, errors } = await view(DELIVERABLE, {
      read_doc: { byPath: { [path]: { path, exists: true, title: "Brief", frontmatter: {}, body } } },
      open_doc: { value: null },
    });
    const editor = place(page).getByRole("textbox", { name: /^Edit / });
    const link = editor.getByRole("button", { name: "the brief" });
    await link.waitFor();
    assert.equal(await link.getAttribute("data-slot"), "file-link");
    assert.equal(await link.getAttribute("title"), "Open attachments/brief.pdf");
    await link.click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "open_doc"));
    assert.deepEqual(await calls(page, "open_doc"), [{ path: "attachments/brief.pdf" }]);
    // Opening it is no edit.
    await place(page).getByRole("heading", { name: "Brief" }).first().click();
    await page.waitForTimeout(1000);
    assert.deepEqual(await calls(page, "edit_doc"), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  await check("a deck with a rule inside a fenced block is one slide", async () => {
    const body = "# Setup\n\n```yaml\n---\nformat: deck\n```\n\nOne slide only.\n";
    const { page } = await view(DELIVERABLE, {
      read_doc: { value: { path: "deliverables/q3-one-pager.md", exists: true, title: "Deck", frontmatter: { format: "deck" }, body } },
    });
    await place(page).getByRole("group", { name: "Slides" }).waitFor();
    assert.equal(await place(page).locator("[data-slot=slide]").count(), 1);
    assert.equal(await place(page).getByRole("button", { name: "Next slide" }).count(), 0);
    assert.equal(await place(page).getByRole("button", { name: "Edit" }).count(), 1);
    await shot(page, "doc-deck");
  });

  await check("a deck slide draws its first two heading levels in the brand's heading font and every heading in its ink", async () => {
    const body = "# One\n\n## Two\n\n### Three\n\n| Head |\n| --- |\n| cell |\n\nText.\n";
    const path = "deliverables/q3-one-pager.md";
    const { page } = await view(DELIVERABLE, {
      read_doc: { byPath: { [path]: { path, exists: true, title: "Deck", frontmatter: { format: "deck" }, body } } },
    });
    const slide = place(page).locator("[data-slot=slide]");
    await slide.getByText("Three").waitFor();
    const look = (name) =>
      slide.getByText(name, { exact: true }).evaluate((el) => {
        const s = getComputedStyle(el);
        return { font: s.fontFamily, color: s.color };
      });
    // The sample brand's primary colour, #2E6B4F, is dark enough to be its ink.
    const ink = "rgb(46, 107, 79)";
    for (const name of ["One", "Two"]) {
      const l = await look(name);
      assert.match(l.font, /Georgia/, name);
      assert.equal(l.color, ink, name);
    }
    for (const name of ["Three", "Head"]) assert.equal((await look(name)).color, ink, name);
    assert.doesNotMatch((await look("Three")).font, /Georgia/);
    assert.doesNotMatch((await look("Text.")).font, /Georgia/);
    await shot(page, "doc-deck-brand");
  });

  await check("the brand editor saves a normalised hex and refuses a logo that is not a PNG", async () => {
    const { page } = await view("#/doc/brand%2Fbrand.md");
    const hex = place(page).getByRole("textbox", { name: "Accent colour, hex" });
    await hex.waitFor();
    await shot(page, "brand");
    await hex.fill("a1b2c3");
    await hex.press("Enter");
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "set_brand_field"));
    assert.deepEqual(await calls(page, "set_brand_field"), [{ key: "accent_color", value: "#A1B2C3", base: "" }]);
    await page.waitForFunction(() => document.querySelector("[aria-label='Accent colour, hex']")?.value === "#A1B2C3");
    const dir = mkdtempSync(join(tmpdir(), "logo-"));
    const jpeg = join(dir, "logo.jpg");
    writeFileSync(jpeg, Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10]));
    await place(page).locator("[data-slot=logo-input]").setInputFiles(jpeg);
    await place(page).getByText("The logo needs to be a PNG.").waitFor();
    assert.equal((await calls(page, "add_attachment")).length, 0);
  });

  await check("the font picker names symbol fonts in the interface font, and a font not installed here says so", async () => {
    const { page, errors } = await view("#/doc/brand%2Fbrand.md", {
      installed_fonts: { value: ["DejaVu Sans", "D050000L", "JetBrains Mono", "Standard Symbols PS", "Liberation Serif"] },
    });
    await place(page).getByRole("button", { name: "Headings font", exact: true }).click();
    const list = page.getByRole("listbox", { name: "Headings fonts" });
    await list.waitFor();
    const option = (name) => list.getByRole("option").filter({ hasText: name });
    // The stored family, Georgia, is not installed.
    assert.equal(await list.getByRole("option").first().innerText(), "Georgia\nnot on this computer");
    assert.doesNotMatch(await list.innerText(), /Mac/);
    const nameFont = (name) => option(name).getByText(name, { exact: true }).evaluate((el) => getComputedStyle(el).fontFamily);
    for (const symbols of ["D050000L", "Standard Symbols PS"]) {
      assert.doesNotMatch(await nameFont(symbols), new RegExp(symbols), symbols);
      assert.match(await option(symbols).locator("[data-slot=font-sample]").evaluate((el) => getComputedStyle(el).fontFamily), new RegExp(symbols));
    }
    for (const text of ["DejaVu Sans", "JetBrains Mono", "Liberation Serif"]) {
      assert.match(await nameFont(text), new RegExp(text), text);
      assert.equal(await option(text).locator("[data-slot=font-sample]").count(), 0, text);
    }
    await shot(page, "brand-fonts");
    assert.deepEqual(errors, []);
    await page.close();
  });

  await check("the brand editor: a read error ends with a read that works, a save error stays through the reload", async () => {
    const { page } = await view("#/doc/brand%2Fbrand.md", {
      read_doc: { reject: "The vault is busy." },
      set_brand_field: { reject: "brand/brand.md changed since you opened it" },
    });
    await place(page).getByText("Couldn’t read the brand.").waitFor();
    await page.evaluate(() => delete window.__answers.read_doc);
    await place(page).getByRole("button", { name: "Try again" }).click();
    const footer = place(page).getByRole("textbox", { name: "Footer" });
    await footer.waitFor();
    assert.equal(await place(page).getByText("Couldn’t read the brand.").count(), 0);
    await footer.fill("New footer");
    await footer.press("Enter");
    await place(page).getByText("Not saved. It may have changed elsewhere, so this shows the latest.").waitFor();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === "read_doc").length >= 3);
    await page.waitForTimeout(300);
    assert.equal(await place(page).getByText("Not saved. It may have changed elsewhere, so this shows the latest.").count(), 1);
    await page.close();
  });

  await check("all files: a new page is made and opened", async () => {
    const { page, errors } = await view("#/files");
    await place(page).getByRole("heading", { name: "All files" }).waitFor();
    await shot(page, "all-files");
    await place(page).getByRole("button", { name: "New page" }).click();
    const field = page.getByRole("combobox", { name: "Name the new page" });
    await field.fill("Launch brief");
    await page.getByRole("option", { name: /New page “Launch brief”/ }).waitFor();
    await field.press("Enter");
    await page.waitForFunction(() => location.hash === "#/doc/sources%2Flaunch-brief.md");
    assert.deepEqual(await calls(page, "create_page"), [{ title: "Launch brief", topic: null }]);
    await place(page).getByRole("textbox", { name: "Page title" }).waitFor();
    assert.deepEqual(errors, []);
  });

  await check("the page view: title, topic chips and delete", async () => {
    const { page } = await view("#/files");
    await place(page).getByRole("button", { name: "New page" }).click();
    await page.getByRole("combobox", { name: "Name the new page" }).fill("Script");
    await page.keyboard.press("Enter");
    const title = place(page).getByRole("textbox", { name: "Page title" });
    await title.waitFor();
    assert.equal(await title.inputValue(), "Script");
    await place(page).getByText("Not in a topic yet").waitFor();
    // An emptied title is put back without a command.
    await title.fill("");
    await title.press("Enter");
    assert.equal(await title.inputValue(), "Script");
    assert.equal((await calls(page, "set_page_title")).length, 0);
    await title.fill("Episode script");
    await title.press("Enter");
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "set_page_title"));
    assert.deepEqual(await calls(page, "set_page_title"), [{ path: "sources/script.md", title: "Episode script" }]);
    await place(page).getByRole("button", { name: "Add topic" }).click();
    await place(page).getByRole("combobox", { name: "Add topic" }).fill("emea");
    await page.keyboard.press("Enter");
    await place(page).getByRole("button", { name: "#emea-churn", exact: true }).waitFor();
    assert.deepEqual(await calls(page, "link_page"), [{ topic: "emea-churn", path: "sources/script.md" }]);
    await shot(page, "page-view");
    await place(page).getByRole("button", { name: /^Actions for/ }).click();
    await page.getByRole("menuitem", { name: "Delete…" }).click();
    await page.getByRole("alertdialog").getByText("Delete this page?").waitFor();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete page" }).click();
    await page.waitForFunction(() => location.hash === "#/topics/emea-churn");
    assert.deepEqual(await calls(page, "delete_file"), [{ path: "sources/script.md" }]);
  });

  await check("a topic: adding a note files it and lists it", async () => {
    const { page, errors } = await view("#/topics/q3-reporting");
    await place(page).getByRole("heading", { name: "Q3 reporting" }).waitFor();
    await shot(page, "topic");
    await place(page).getByRole("button", { name: "Add note" }).click();
    const editor = place(page).getByRole("textbox", { name: "New note" });
    await editor.waitFor();
    await page.keyboard.type("Ask finance about the EMEA restatement.");
    await place(page).getByRole("heading", { name: "Q3 reporting" }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "capture"));
    assert.deepEqual(await calls(page, "capture"), [{ text: "Ask finance about the EMEA restatement.", topic: "q3-reporting" }]);
    // A second "Add note" gives a fresh editor, and the first note joins the list.
    await place(page).getByRole("button", { name: "Add note" }).click();
    await place(page).getByText("Ask finance about the EMEA restatement.").waitFor();
    assert.equal((await place(page).getByRole("textbox", { name: "New note" }).innerText()).trim(), "");
    await shot(page, "topic-note-added");
    assert.deepEqual(errors, []);
  });

  await check("a topic: a new page from the picker joins it, and can be taken out again", async () => {
    const { page, errors } = await view("#/topics/emea-churn");
    await place(page).getByRole("heading", { name: "EMEA churn" }).waitFor();
    await place(page).getByText("No sources yet.", { exact: false }).waitFor();
    await place(page).getByRole("button", { name: "Add page" }).click();
    const field = page.getByRole("combobox", { name: "Find a page, or name a new one" });
    await field.fill("Churn brief");
    await field.press("Enter");
    await page.waitForFunction(() => location.hash === "#/doc/sources%2Fchurn-brief.md");
    assert.deepEqual(await calls(page, "create_page"), [{ title: "Churn brief", topic: "emea-churn" }]);
    await place(page).getByRole("button", { name: "#emea-churn", exact: true }).click();
    await page.waitForFunction(() => location.hash === "#/topics/emea-churn");
    const out = place(page).getByRole("button", { name: "Take Churn brief out of this topic" });
    await out.waitFor();
    await shot(page, "topic-sources");
    await out.click();
    await place(page).getByText("No sources yet.", { exact: false }).waitFor();
    assert.deepEqual(await calls(page, "unlink_source"), [{ topic: "emea-churn", path: "sources/churn-brief.md" }]);
    assert.deepEqual(errors, []);
  });

  await check("topic notebooks and CLAUDE.md offer no delete", async () => {
    const { page } = await view("#/files");
    await place(page).getByRole("heading", { name: "All files" }).waitFor();
    assert.equal(await place(page).getByRole("button", { name: "Delete brand.md" }).count(), 1);
    assert.equal(await place(page).getByRole("button", { name: /^Delete topics\// }).count(), 0);
  });
});
