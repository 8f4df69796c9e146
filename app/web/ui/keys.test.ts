import { expect, test } from "vitest";
import { isApple, modifierSymbol } from "./keys";

test("the modifier key by platform", () => {
  expect([modifierSymbol("MacIntel"), modifierSymbol("iPhone"), modifierSymbol("Linux x86_64")]).toEqual(["⌘", "⌘", "Ctrl+"]);
  expect([isApple("iPad"), isApple("Win32")]).toEqual([true, false]);
});
