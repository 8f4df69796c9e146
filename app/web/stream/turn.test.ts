import { describe, expect, it } from "vitest";
import type { ActivityEntry, AgentEntry, TurnEndEntry } from "../client/types";
import { elapsedText, failureText, producedFiles, segments, summaryText, toolIcon, workingText } from "./turn";

const act = (tool: string, subagent?: boolean): ActivityEntry => ({ kind: "activity", turn: "t", ts: "1", tool, label: tool, ...(subagent ? { subagent } : {}) });
const agent: AgentEntry = { kind: "agent", turn: "t", ts: "2", text: "hi" };
const end = (outcome: TurnEndEntry["outcome"], changes: TurnEndEntry["changes"]): TurnEndEntry => ({ kind: "turn_end", turn: "t", ts: "3", outcome, changes, cost_usd: null });

describe("turn view wording", () => {
  it("cuts parts into traces and texts, and gives the working line a trace", () => {
    const shape = (s: ReturnType<typeof segments>) => s.map((x) => (x.kind === "trace" ? `trace${x.lines.length}` : "text"));
    expect(shape(segments([act("Read"), act("Write"), agent, act("Bash")], false))).toEqual(["trace2", "text", "trace1"]);
    expect(shape(segments([act("Read"), agent], true))).toEqual(["trace1", "text", "trace0"]);
    expect(shape(segments([], true))).toEqual(["trace0"]);
  });

  it("picks tool icons by name", () => {
    const cases: [string, string][] = [
      ["Write", "file-pen"], ["MultiEdit", "file-pen"], ["read_file", "file-search"], ["Grep", "search"],
      ["Bash", "terminal"], ["mcp__vault__set_turn_topics", "hash"], ["mcp__vault__query_table", "table"], ["WebFetch", "check"],
    ];
    for (const [tool, icon] of cases) expect(toolIcon(tool), tool).toBe(icon);
  });

  it("keeps a phrase per turn and names a delegation", () => {
    expect(workingText("turn-1", undefined)).toBe(workingText("turn-1", act("Read")));
    // The character codes' sum modulo five picks the phrase.
    expect(workingText("a", undefined)).toBe("Connecting the dots…");
    expect(workingText("turn-1", undefined)).toBe("Rummaging through your files…");
    for (const last of [act("Task"), act("Agent"), act("run_subagent"), act("Read", true)])
      expect(workingText("a", last), last.tool).toBe("Designing the artifact — this can take a few minutes…");
  });

  it("writes elapsed time, summaries and failures", () => {
    expect([9, 10, 59, 60, 65, 3725].map(elapsedText)).toEqual(["", "10s", "59s", "1m 0s", "1m 5s", "62m 5s"]);
    expect(summaryText(end("completed", []))).toBe("No files changed");
    expect(summaryText(end("cancelled", [{ path: "deliverables/a.md", op: "create" }]))).toBe("Stopped · 1 file changed: a.md");
    expect(summaryText(end("completed", [{ path: "x/a.md", op: "modify" }, { path: "b.csv", op: "delete" }]))).toBe("2 files changed: a.md, b.csv");
    expect(failureText(null)).toBe("That didn’t work. Try again, or ask a different way.");
    expect(failureText("boom")).toBe("boom");
    expect(failureText("404 No endpoints found for x")).toMatch(/^That model isn’t available.*\n\n404 No endpoints found for x$/s);
    expect(failureText("Missing API key")).toMatch(/^The agent is missing an API key/);
  });

  it("splits produced files and leaves deletions and other folders out", () => {
    const files = producedFiles(end("completed", [
      { path: "deliverables/a.md", op: "create" },
      { path: "artifacts/deck.html", op: "modify" },
      { path: "deliverables/a.html", op: "create" },
      { path: "deliverables/old.md", op: "delete" },
      { path: "topics/q3.md", op: "modify" },
    ]));
    expect(files).toEqual({ docs: ["deliverables/a.md"], artifacts: ["artifacts/deck.html"], others: ["deliverables/a.html"] });
  });
});
