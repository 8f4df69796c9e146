import { describe, expect, it } from "vitest";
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
