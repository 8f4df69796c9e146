import { describe, expect, it } from "vitest";
import { claudePlan, methodInUse, splitModels } from "./connect";
import { status } from "./statusFixture";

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
