// What the header's agent status says, for each agent and problem.
import { agentLabel, authLabel } from "../client/labels";
import type { HarnessStatus } from "../client/types";

export function productName(id: string): string {
  return id === "mistral" ? "Mistral Vibe" : "Claude Code";
}

export function triggerLabel(status: HarnessStatus | null): string {
  if (!status) return "Checking on the agent…";
  const label = agentLabel(status.id, status.auth);
  switch (status.problem) {
    case null:
      return label;
    case "not_signed_in":
      return `Connect ${label}`;
    case "too_old":
      return `Update ${productName(status.id)}`;
    default:
      return `${productName(status.id)} not found`;
  }
}

// A sentence in parts; `code` parts are command names shown as code.
export type Part = { text: string } | { code: string };

const t = (text: string): Part => ({ text });
const c = (code: string): Part => ({ code });

export const CLAUDE_PRODUCT_PAGE = "claude.com/product/claude-code";

export function explanation(s: HarnessStatus): Part[] {
  const version = s.version ?? "";
  if (s.id === "mistral") {
    switch (s.problem) {
      case null:
        return [
          t(
            `Connected through Mistral Vibe ${version}${s.auth ? ` · ${authLabel(s.auth)}` : ""}. Requests use your own Mistral plan, OpenRouter key or local model; this app never sees the credentials.`,
          ),
        ];
      case "not_signed_in":
        return [
          t(
            "Sign in with Mistral, or add an OpenRouter key or a local model, in the connect step. Sign-in runs Vibe’s own flow; this app never sees your credentials.",
          ),
        ];
      case "too_old":
        return [
          t(`Mistral Vibe ${version} is older than ${s.min_version}, the version this app was tested with. Run `),
          c("vibe update"),
          t(", then check again."),
        ];
      default:
        return [t("Install Mistral Vibe with "), c("uv tool install --python 3.14 mistral-vibe"), t(", then check again.")];
    }
  }
  switch (s.problem) {
    case null:
      return [t(`Connected through Claude Code ${version}. Requests use your own Claude plan; this app never sees your sign-in.`)];
    case "not_signed_in":
      return [
        t("Sign in to Claude Code in a terminal with "),
        c("claude auth login"),
        t(", then check again. Sign-in happens in Anthropic’s own flow; this app never sees your credentials."),
      ];
    case "too_old":
      return [
        t(`Claude Code ${version} is older than ${s.min_version}, the version this app was tested with. Update it with `),
        c("claude update"),
        t(" (or your package manager), then check again."),
      ];
    default:
      return [
        t("Install Claude Code from "),
        c(CLAUDE_PRODUCT_PAGE),
        t(", sign in with "),
        c("claude auth login"),
        t(", then check again."),
      ];
  }
}

export function partsText(parts: Part[]): string {
  return parts.map((p) => ("code" in p ? p.code : p.text)).join("");
}
