import { expect, test } from "vitest";
import { agentLabel, authLabel, capitalize } from "./labels";

test("authLabel", () => {
  const cases: [string | null, string][] = [
    [null, "signed in"],
    ["mistral_api_key", "Mistral account"],
    ["claude.ai", "Claude account"],
    ["provider:openrouter", "OpenRouter"],
    ["provider:together", "Together"],
    ["local:llamacpp", "Local model"],
    ["api_key", "API account"],
  ];
  for (const [m, label] of cases) expect(authLabel({ auth_method: m }), String(m)).toBe(label);
  expect(authLabel(null)).toBe("signed in");
});

test("agentLabel", () => {
  const cases: [string, string | null, string][] = [
    ["claude", "api_key", "Claude"],
    ["gemini", null, "the agent"],
    ["mistral", "mistral_api_key", "Mistral Subscription"],
    ["mistral", "provider:openrouter", "Mistral with OpenRouter"],
    ["mistral", "provider:together", "Mistral with Together"],
    ["mistral", "local:ollama", "Mistral with Local LLM"],
    ["mistral", null, "Mistral"],
  ];
  for (const [id, m, label] of cases) expect(agentLabel(id, { auth_method: m }), `${id} ${m}`).toBe(label);
});

test("capitalize", () => {
  expect([capitalize("the agent"), capitalize(""), capitalize("éa")]).toEqual(["The agent", "", "Éa"]);
});
