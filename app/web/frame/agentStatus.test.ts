import { describe, expect, it } from "vitest";
import type { HarnessStatus } from "../client/types";
import { explanation, partsText, triggerLabel } from "./agentStatus";
import { status } from "./statusFixture";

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
