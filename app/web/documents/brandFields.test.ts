import { expect, test } from "vitest";
import { fontChoices, logoProblem, normalizeHex, templateUse } from "./brandFields";

test("colours are normalised to # and six upper-case hex digits, or refused", () => {
  const cases: [string, string | null][] = [
    ["2e6b4f", "#2E6B4F"],
    ["#2e6b4f", "#2E6B4F"],
    ["  #A0b1C2 ", "#A0B1C2"],
    ["abc", null],
    ["##2e6b4f", null],
    ["green", null],
    ["#2e6b4f0", null],
  ];
  for (const [text, hex] of cases) expect(normalizeHex(text), text).toBe(hex);
});

test("a stored font that is not installed comes first", () => {
  expect(fontChoices(["Georgia", "Verdana"], "Futura")).toEqual(["Futura", "Georgia", "Verdana"]);
  expect(fontChoices(["Georgia", "Verdana"], "Verdana")).toEqual(["Georgia", "Verdana"]);
  expect(fontChoices(["Georgia"], "")).toEqual(["Georgia"]);
});

test("templates name what they are used for; logos must be small PNGs", () => {
  expect(templateUse("brand/templates/firm.potx")).toBe("PowerPoint");
  expect(templateUse("brand/templates/firm.DOTX")).toBe("Word and PDF");
  expect(logoProblem({ type: "image/jpeg", size: 10 })).toBe("The logo needs to be a PNG.");
  expect(logoProblem({ type: "image/png", size: 26_214_401 })).toBe("That file is too big for a logo. Try one under 25 MB.");
  expect(logoProblem({ type: "image/png", size: 26_214_400 })).toBeNull();
});
