import { describe, expect, test } from "vitest";
import { DocSaver, type SaveState } from "./docSaver";

// A save whose answer the test decides, one call at a time.
function harness(base: string) {
  const calls: { text: string; base: string; resolve: (v: string) => void; reject: (e: unknown) => void }[] = [];
  const states: SaveState["kind"][] = [];
  const bases: string[] = [];
  const saver = new DocSaver(base, {
    save: (text, b) => new Promise((resolve, reject) => calls.push({ text, base: b, resolve, reject })),
    onBase: (t) => bases.push(t),
    onState: (s) => states.push(s.kind),
  });
  return { saver, calls, states, bases };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("DocSaver", () => {
  test("a text equal to the stored one after trimming sends nothing", () => {
    const h = harness("Hello\n");
    h.saver.request("  Hello  ");
    expect(h.calls).toHaveLength(0);
    expect(h.saver.current.kind).toBe("idle");
  });

  test("texts requested during a write are coalesced into one, based on the stored answer", async () => {
    const h = harness("a");
    h.saver.request("b");
    h.saver.request("c");
    h.saver.request("d");
    expect(h.calls.map((c) => [c.text, c.base])).toEqual([["b", "a"]]);
    h.calls[0]!.resolve("b\n");
    await tick();
    expect(h.calls.map((c) => [c.text, c.base])).toEqual([
      ["b", "a"],
      ["d", "b\n"],
    ]);
    expect(h.bases).toEqual(["b\n"]);
  });

  test("a failure naming a change elsewhere is a conflict; others are errors with their text", async () => {
    const cases: [string, SaveState][] = [
      ["changed since it was opened: deliverables/a.md", { kind: "conflict" }],
      ["unknown document", { kind: "error", message: "unknown document" }],
    ];
    for (const [failure, state] of cases) {
      const h = harness("a");
      h.saver.request("b");
      h.calls[0]!.reject(failure);
      await tick();
      expect(h.saver.current, failure).toEqual(state);
      expect(h.saver.base).toBe("a");
    }
  });

  test("a conflict stays a conflict when the text goes back to the stored one", async () => {
    const h = harness("a");
    h.saver.request("b");
    h.calls[0]!.reject("changed since it was opened: x");
    await tick();
    h.saver.request("a");
    expect(h.saver.current.kind).toBe("conflict");
  });

  test("an answer for a base replaced meanwhile is not applied", async () => {
    const h = harness("a");
    h.saver.request("b");
    h.saver.request("c");
    h.saver.replaceBase("theirs");
    h.calls[0]!.resolve("b");
    await tick();
    expect(h.saver.base).toBe("theirs");
    expect(h.saver.current.kind).toBe("idle");
    expect(h.calls).toHaveLength(1);
  });
});
