// How the agent and its sign-in are named to the user.
import type { AuthStatus } from "./types";

// The method Claude Code reports for a sign-in with a Claude subscription account.
export const CLAUDE_ACCOUNT_METHOD = "claude.ai";

export function capitalize(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function authLabel(auth: Pick<AuthStatus, "auth_method"> | null | undefined): string {
  const m = auth?.auth_method;
  if (!m) return "signed in";
  if (m === "mistral_api_key") return "Mistral account";
  if (m === CLAUDE_ACCOUNT_METHOD) return "Claude account";
  if (m === "provider:openrouter") return "OpenRouter";
  if (m.startsWith("provider:")) return capitalize(m.slice("provider:".length));
  if (m.startsWith("local:")) return "Local model";
  return "API account";
}

export function agentLabel(id: string, auth: Pick<AuthStatus, "auth_method"> | null | undefined): string {
  if (id === "claude") return "Claude";
  if (id !== "mistral") return "the agent";
  const m = auth?.auth_method ?? "";
  if (m === "mistral_api_key") return "Mistral Subscription";
  if (m === "provider:openrouter") return "Mistral with OpenRouter";
  if (m.startsWith("provider:")) return `Mistral with ${capitalize(m.slice("provider:".length))}`;
  if (m.startsWith("local:")) return "Mistral with Local LLM";
  return "Mistral";
}
