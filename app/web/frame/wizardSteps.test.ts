import { expect, test } from "vitest";
import { initialSteps, wizardSteps } from "./wizardSteps";

test("the wizard's steps follow what is missing", () => {
  const cases: [boolean, boolean, boolean, string[]][] = [
    // vault, failed reopen, ready
    [false, false, true, ["intro", "agent", "connect", "folder"]],
    [false, false, false, ["intro", "agent", "connect", "folder"]],
    [false, true, true, ["folder"]],
    [false, true, false, ["connect", "folder"]],
    [true, false, false, ["connect"]],
    [true, false, true, []],
  ];
  for (const [vault, error, ready, steps] of cases) expect(initialSteps(vault, error, ready)).toEqual(steps);
  expect(wizardSteps([], false)).toEqual(["connect"]);
  expect(wizardSteps(["folder"], true)).toEqual(["agent", "connect"]);
});
