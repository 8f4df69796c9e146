import { describe, expect, it } from "vitest";
import type { HarnessStatus } from "../client/types";
import { explanation, partsText, triggerLabel } from "./agentStatus";
import { claudePlan, methodInUse, splitModels } from "./connect";
import { brandRequest, filterGroups, fileItem, paletteGroups, previousMonthName, TIDY_REQUEST, topicItem } from "./palette";
import { parseRecent, visitRecent } from "./recent";
import { type KeyPress, shortcutFor } from "./shortcuts";

const press = (over: Partial<KeyPress>): KeyPress => ({
  key: "",
  code: "",
  metaKey: false,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  defaultPrevented: false,
  targetTag: "BODY",
  targetEditable: false,
  ...over,
});

describe("shortcuts", () => {
  it("maps key presses to actions", () => {
    const stream = { paletteOpen: false, filteredStream: false };
    const filtered = { paletteOpen: false, filteredStream: true };
    const palette = { paletteOpen: true, filteredStream: true };
    const cases: [string, Partial<KeyPress>, typeof stream, string | null][] = [
      ["ctrl k", { key: "k", ctrlKey: true }, stream, "palette"],
      ["meta k", { key: "k", metaKey: true }, stream, "palette"],
      ["upper K is not k", { key: "K", ctrlKey: true }, stream, null],
      ["shift excludes", { key: "k", ctrlKey: true, shiftKey: true }, stream, null],
      ["alt excludes", { key: "1", ctrlKey: true, altKey: true }, stream, null],
      ["ctrl 1", { key: "1", ctrlKey: true }, stream, "stream"],
      ["ctrl ,", { key: ",", ctrlKey: true }, stream, "settings"],
      ["backslash by its character", { key: "\\", ctrlKey: true }, stream, "sidebar"],
      ["backslash by its key on another layout", { key: "#", code: "Backslash", ctrlKey: true }, stream, "sidebar"],
      ["ctrl [ from an input", { key: "[", ctrlKey: true, targetTag: "INPUT" }, stream, "back"],
      ["ctrl ] in the composer", { key: "]", ctrlKey: true, targetTag: "DIV", targetEditable: true }, stream, "forward"],
      ["ctrl left on the page", { key: "ArrowLeft", ctrlKey: true }, stream, "back"],
      ["ctrl left in the composer moves the caret", { key: "ArrowLeft", ctrlKey: true, targetEditable: true, targetTag: "DIV" }, stream, null],
      ["ctrl right in a textarea", { key: "ArrowRight", ctrlKey: true, targetTag: "TEXTAREA" }, stream, null],
      ["ctrl k with the palette open closes it", { key: "k", ctrlKey: true }, palette, "palette"],
      ["other ctrl keys are left alone", { key: "c", ctrlKey: true }, stream, null],
      ["slash on the page", { key: "/" }, stream, "compose"],
      ["slash in an input types", { key: "/", targetTag: "INPUT" }, stream, null],
      ["slash in the composer types", { key: "/", targetEditable: true, targetTag: "DIV" }, stream, null],
      ["slash with the palette open", { key: "/" }, palette, null],
      ["slash already handled", { key: "/", defaultPrevented: true }, stream, null],
      ["escape on a filtered stream", { key: "Escape" }, filtered, "unfilter"],
      ["escape in a content-editable field", { key: "Escape", targetEditable: true, targetTag: "DIV" }, filtered, "unfilter"],
      ["escape the field handled itself", { key: "Escape", targetEditable: true, targetTag: "DIV", defaultPrevented: true }, filtered, null],
      ["escape in an input", { key: "Escape", targetTag: "INPUT" }, filtered, null],
      ["escape on the unfiltered stream", { key: "Escape" }, stream, null],
      ["escape with the palette open", { key: "Escape" }, palette, null],
    ];
    for (const [name, over, ctx, want] of cases) expect(shortcutFor(press(over), ctx)?.action ?? null, name).toBe(want);
    expect(shortcutFor(press({ key: "Escape" }), filtered)?.prevent).toBe(false);
    expect(shortcutFor(press({ key: "/" }), stream)?.prevent).toBe(true);
  });
});

describe("recent places", () => {
  it("reads the stored list leniently", () => {
    const cases: [string | null, string[]][] = [
      [null, []],
      ["", []],
      ["not json", []],
      ['{"a":1}', []],
      ['["topic:a", 3, null, "doc:x.md"]', ["topic:a", "doc:x.md"]],
    ];
    for (const [stored, want] of cases) expect(parseRecent(stored), String(stored)).toEqual(want);
  });

  it("puts the current place first, once, and keeps eight", () => {
    expect(visitRecent(["topic:a", "topic:b", "topic:c"], "topic:b")).toEqual(["topic:b", "topic:a", "topic:c"]);
    expect(visitRecent(["topic:a"], null)).toEqual(["topic:a"]);
    let list: string[] = [];
    for (let i = 1; i <= 9; i++) list = visitRecent(list, `topic:t${i}`);
    expect(list).toEqual(["topic:t9", "topic:t8", "topic:t7", "topic:t6", "topic:t5", "topic:t4", "topic:t3", "topic:t2"]);
  });
});

describe("palette", () => {
  const actions = [
    { value: "tidy", label: "Tidy up the library", hint: "Sends to the agent" },
    { value: "brand", label: "Set up branding", hint: "Sends to the agent" },
    { value: "settings", label: "Settings", hint: "Pixabay API key and preferences" },
    { value: "vault", label: "Change folder" },
  ];
  const topics = [topicItem({ slug: "q3-reporting", name: "Board numbers" }), topicItem({ slug: "hiring", name: null })];
  const files = [fileItem({ path: "sources/cafe.md", title: "Café plan" }), fileItem({ path: "notes/x.md", title: "" })];

  it("groups recent places, actions, topics and files", () => {
    const groups = paletteGroups(["doc:gone.md", "topic:hiring"], actions, topics, files);
    expect(groups.map((g) => g.value)).toEqual(["Recent", "Actions", "Topics", "Files"]);
    expect(groups[0]!.items.map((i) => i.value)).toEqual(["topic:hiring"]);
    expect(groups[2]!.items.map((i) => i.value)).toEqual(["topic:q3-reporting"]);
    expect(topics[1]!.label).toBe("hiring");
    expect(files[1]!.label).toBe("x.md");
    expect(paletteGroups([], actions, [], []).map((g) => g.value)).toEqual(["Actions"]);
  });

  it("matches label and hint ignoring case, accents and punctuation", () => {
    const groups = paletteGroups([], actions, topics, files);
    const first = (q: string) => filterGroups(groups, q)[0]?.items[0]?.label ?? null;
    expect(first("sends")).toBe("Tidy up the library");
    expect(first("#q3")).toBe("Board numbers");
    expect(first("cafe")).toBe("Café plan");
    expect(first("  SETTINGS ")).toBe("Settings");
    expect(first("zzz nothing")).toBeNull();
    expect(filterGroups(groups, "").flatMap((g) => g.items).length).toBe(8);
  });

  it("names the month before the current one in UTC", () => {
    expect(previousMonthName(new Date("2026-12-16T12:00:00Z"), "en")).toBe("November");
    expect(previousMonthName(new Date("2027-01-03T12:00:00Z"), "en")).toBe("December");
    expect(previousMonthName(new Date("2026-03-01T00:30:00Z"), "en")).toBe("February");
  });

  it("builds the brand request from what the setup found", () => {
    const first = (s: Parameters<typeof brandRequest>[0]) => brandRequest(s).split("\n")[0];
    expect(first(null)).toBe("Set up our branding in `brand/brand.md`; create it if it isn’t there.");
    expect(first({ created: false, template: null, imported: [] })).toBe("Help me check our branding in `brand/brand.md`.");
    expect(first({ created: true, template: "brand/templates/house.potx", imported: [] })).toBe(
      "I set up `brand/brand.md` from `brand/templates/house.potx`, but found nothing to import. Help me finish it.",
    );
    expect(first({ created: true, template: "brand/templates/house.dotx", imported: ["primary_color", "logo"] })).toBe(
      "I set up `brand/brand.md` from `brand/templates/house.dotx` (primary_color, logo). Help me finish it.",
    );
    expect(first({ created: true, template: null, imported: [] })).toMatch(/^I made an empty `brand\/brand.md`/);
    expect(brandRequest(null).split("\n")).toHaveLength(3);
    expect(TIDY_REQUEST.split("\n")).toHaveLength(6);
  });
});

const status = (over: Partial<HarnessStatus>): HarnessStatus => ({
  id: "claude",
  binary: "/x/claude",
  version: "2.1.308",
  min_version: "2.1.308",
  auth: { logged_in: true, auth_method: "claude.ai", subscription_type: "team" },
  problem: null,
  ...over,
});

describe("agent status", () => {
  it("labels the trigger", () => {
    const cases: [HarnessStatus | null, string][] = [
      [null, "Checking on the agent…"],
      [status({}), "Claude"],
      [status({ id: "mistral", auth: { logged_in: true, auth_method: "provider:openrouter", subscription_type: null } }), "Mistral with OpenRouter"],
      [status({ id: "mistral", auth: { logged_in: true, auth_method: "mistral_api_key", subscription_type: null } }), "Mistral Subscription"],
      [status({ problem: "not_signed_in", auth: null }), "Connect Claude"],
      [status({ id: "mistral", problem: "not_signed_in", auth: null }), "Connect Mistral"],
      [status({ problem: "too_old" }), "Update Claude Code"],
      [status({ problem: "not_found", version: null }), "Claude Code not found"],
      [status({ id: "mistral", problem: "not_found", version: null }), "Mistral Vibe not found"],
      [status({ id: "codex" }), "the agent"],
    ];
    for (const [s, want] of cases) expect(triggerLabel(s)).toBe(want);
  });

  it("explains each agent and problem", () => {
    const text = (s: HarnessStatus) => partsText(explanation(s));
    expect(text(status({ id: "mistral", version: "3.1.0", auth: null }))).toMatch(/^Connected through Mistral Vibe 3\.1\.0\. Requests/);
    expect(text(status({ id: "mistral", version: "3.1.0", auth: { logged_in: true, auth_method: "local:llamacpp", subscription_type: null } }))).toMatch(
      /^Connected through Mistral Vibe 3\.1\.0 · Local model\. /,
    );
    expect(text(status({ id: "mistral", problem: "too_old", version: "2.9.0", min_version: "3.0.0" }))).toBe(
      "Mistral Vibe 2.9.0 is older than 3.0.0, the version this app was tested with. Run vibe update, then check again.",
    );
    expect(text(status({ problem: "not_found", version: null }))).toMatch(/^Install Claude Code from /);
    expect(text(status({ id: "codex", problem: "too_old", version: "1.0", min_version: "2.0" }))).toMatch(/^Claude Code 1\.0 is older than 2\.0/);
    expect(explanation(status({ problem: "not_signed_in" })).filter((p) => "code" in p)).toEqual([{ code: "claude auth login" }]);
  });
});

describe("connect step", () => {
  it("reads the method in use, the models and the plan", () => {
    const methods: [string | null, string | null][] = [
      [null, null],
      ["mistral_api_key", "plan"],
      ["provider:openrouter", "provider"],
      ["local:llamacpp", "local"],
      ["something", null],
    ];
    for (const [m, want] of methods) expect(methodInUse(m)).toBe(want);
    expect(splitModels("a, ,b,")).toEqual(["a", "b"]);
    expect(splitModels(" , ")).toEqual([]);
    expect(claudePlan(status({}))).toBe("Team plan");
    expect(claudePlan(status({ auth: { logged_in: true, auth_method: "claude.ai", subscription_type: null } }))).toBe("Claude account");
  });
});
