// Demo states chosen by the page address's query parameters.
import type { HarnessId, HarnessProblem, HarnessStatus } from "../client/types";
import { CLAUDE_ACCOUNT_METHOD, DEMO_HOME } from "./sample";

export interface DemoParams {
  empty: boolean;
  harness: HarnessId;
  claude: HarnessProblem | null;
  vibe: HarnessProblem | null;
  signinFails: boolean;
  refuse: boolean;
  stale: boolean;
}

export function parseDemoParams(search: string): DemoParams {
  const q = new URLSearchParams(search);
  const problem = (v: string | null) => (v ? (v as HarnessProblem) : null);
  return {
    empty: q.has("empty"),
    harness: q.get("harness") === "mistral" ? "mistral" : "claude",
    claude: problem(q.get("claude")),
    vibe: problem(q.get("vibe")),
    signinFails: q.get("signin") === "fail",
    refuse: q.has("refuse"),
    stale: q.has("stale"),
  };
}

export function initialStatus(id: HarnessId, problem: HarnessProblem | null): HarnessStatus {
  const claude = id === "claude";
  const versions = claude ? { old: "2.1.97", ok: "2.1.308", min: "2.1.308" } : { old: "2.9.0", ok: "3.1.0", min: "3.0.0" };
  return {
    id,
    binary: problem === "not_found" ? null : `${DEMO_HOME}/.local/bin/${claude ? "claude" : "vibe-acp"}`,
    version: problem === "not_found" ? null : problem === "too_old" ? versions.old : versions.ok,
    min_version: versions.min,
    auth:
      problem === null
        ? claude
          ? { logged_in: true, auth_method: CLAUDE_ACCOUNT_METHOD, subscription_type: "team" }
          : { logged_in: true, auth_method: "mistral_api_key", subscription_type: null }
        : null,
    problem,
  };
}
