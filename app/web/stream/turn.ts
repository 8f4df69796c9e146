// What a turn view says: its segments, the working line, the summary and the failure text.
import { fileName } from "../client/paths";
import type { ActivityEntry, AgentEntry, TurnEndEntry } from "../client/types";

export type Segment = { kind: "agent"; entry: AgentEntry } | { kind: "trace"; lines: ActivityEntry[] };

export function segments(parts: readonly (AgentEntry | ActivityEntry)[], working: boolean): Segment[] {
  const out: Segment[] = [];
  for (const p of parts) {
    if (p.kind === "agent") {
      out.push({ kind: "agent", entry: p });
      continue;
    }
    const last = out.at(-1);
    if (last?.kind === "trace") last.lines.push(p);
    else out.push({ kind: "trace", lines: [p] });
  }
  // The working line always has a trace to stand in.
  if (working && out.at(-1)?.kind !== "trace") out.push({ kind: "trace", lines: [] });
  return out;
}

export type ToolIcon = "file-pen" | "file-search" | "search" | "terminal" | "hash" | "table" | "check";

export function toolIcon(tool: string): ToolIcon {
  const t = tool.toLowerCase();
  if (["write", "write_file", "edit", "multiedit"].includes(t)) return "file-pen";
  if (t === "read" || t === "read_file") return "file-search";
  if (t === "glob" || t === "grep") return "search";
  if (t === "bash") return "terminal";
  if (t === "mcp__vault__set_turn_topics" || t === "mcp__vault__list_topics") return "hash";
  if (t.startsWith("mcp__")) return "table";
  return "check";
}

const PHRASES = ["Thinking it through", "Rummaging through your files", "Connecting the dots", "Sharpening pencils", "On it"];

export function workingText(turn: string, last: ActivityEntry | undefined): string {
  const tool = last?.tool.toLowerCase() ?? "";
  if (last && (last.subagent === true || tool === "agent" || tool === "task" || tool.includes("subagent")))
    return "Designing the artifact — this can take a few minutes…";
  let sum = 0;
  for (let i = 0; i < turn.length; i++) sum += turn.charCodeAt(i);
  return `${PHRASES[sum % 5]}…`;
}

// Empty below ten seconds, then "42s", "1m 5s".
export function elapsedText(seconds: number): string {
  const s = Math.floor(seconds);
  if (s < 10) return "";
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m ${s % 60}s`;
}

export function summaryText(end: TurnEndEntry): string {
  const n = end.changes.length;
  const names = end.changes.map((c) => fileName(c.path)).join(", ");
  const text = n === 0 ? "No files changed" : n === 1 ? `1 file changed: ${names}` : `${n} files changed: ${names}`;
  return end.outcome === "cancelled" ? `Stopped · ${text}` : text;
}

export function changesTooltip(end: TurnEndEntry): string {
  return end.changes.map((c) => `${c.op} ${c.path}`).join("\n");
}

export function failureText(message: string | null | undefined): string {
  if (message?.includes("No endpoints found"))
    return `That model isn’t available from its provider right now — free endpoints can be out of capacity. Try again in a moment, or pick another model.\n\n${message}`;
  if (message?.includes("Missing API key"))
    return `The agent is missing an API key for its provider. Connect it again in the agent step.\n\n${message}`;
  return message || "That didn’t work. Try again, or ask a different way.";
}

export interface ProducedFiles {
  docs: string[];
  artifacts: string[];
  others: string[];
}

export function producedFiles(end: TurnEndEntry | undefined): ProducedFiles {
  const out: ProducedFiles = { docs: [], artifacts: [], others: [] };
  for (const c of end?.changes ?? []) {
    if (c.op === "delete" || !(c.path.startsWith("deliverables/") || c.path.startsWith("artifacts/"))) continue;
    if (c.path.startsWith("deliverables/") && c.path.endsWith(".md")) out.docs.push(c.path);
    else if (c.path.startsWith("artifacts/") && c.path.endsWith(".html")) out.artifacts.push(c.path);
    else out.others.push(c.path);
  }
  return out;
}
