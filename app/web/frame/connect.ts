// Small rules of the wizard's connect step.
import { authLabel, capitalize } from "../client/labels";
import type { HarnessStatus } from "../client/types";

export type MistralMethod = "plan" | "provider" | "local";

export function methodInUse(authMethod: string | null | undefined): MistralMethod | null {
  if (!authMethod) return null;
  if (authMethod === "mistral_api_key") return "plan";
  if (authMethod.startsWith("provider:")) return "provider";
  if (authMethod.startsWith("local:")) return "local";
  return null;
}

// "a, ,b," → ["a", "b"]
export function splitModels(text: string): string[] {
  return text
    .split(",")
    .map((m) => m.trim())
    .filter((m) => m.length > 0);
}

// The plan line of a ready Claude Code: its subscription, else how it is signed in.
export function claudePlan(status: HarnessStatus): string {
  const sub = status.auth?.subscription_type;
  return sub ? `${capitalize(sub)} plan` : authLabel(status.auth);
}

// Installing and updating, as shown on this platform.
export const CLAUDE_INSTALL = "npm install -g @anthropic-ai/claude-code";
export const CLAUDE_UPDATE_NPM = "npm install -g @anthropic-ai/claude-code@latest";
export const CLAUDE_TROUBLESHOOT = "code.claude.com/docs/en/troubleshoot-install";
export const VIBE_INSTALL = "uv tool install --python 3.14 mistral-vibe";
export const OPENROUTER_KEY_PREFIX = "sk-or-";
export const DEFAULT_ENDPOINT = "http://127.0.0.1:8080";
