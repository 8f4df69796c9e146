// The agent status the frame's tests start from: Claude Code, current and signed in on a
// Team plan; `over` changes what a case is about.
import type { HarnessStatus } from "../client/types";

export const status = (over: Partial<HarnessStatus>): HarnessStatus => ({
  id: "claude",
  binary: "/x/claude",
  version: "2.1.308",
  min_version: "2.1.308",
  auth: { logged_in: true, auth_method: "claude.ai", subscription_type: "team" },
  problem: null,
  ...over,
});
