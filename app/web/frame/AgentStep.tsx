import { ArrowRight, CircleCheck, Code, Sparkle, Sparkles, SquareTerminal } from "lucide-react";
import { type ReactNode, useState } from "react";
import { api } from "../client/api";
import type { HarnessId, HarnessInfo, HarnessStatus } from "../client/types";
import { Badge } from "../ui/Badge";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { BackButton, StepBody, StepFooter, StepHeading, StepLead } from "./WizardLayout";

interface AgentChoice {
  id: string;
  name: string;
  icon: ReactNode;
  text: string;
  available: boolean;
}

const AGENTS: AgentChoice[] = [
  {
    id: "claude",
    name: "Claude",
    icon: <Sparkle />,
    text: "Anthropic’s Claude, through Claude Code. Works with a Pro, Max, Team or Enterprise plan.",
    available: true,
  },
  {
    id: "mistral",
    name: "Mistral",
    icon: <Sparkles />,
    text: "Mistral’s models through Mistral Vibe: your Mistral plan, an OpenRouter key, or a local model on your computer.",
    available: true,
  },
  { id: "codex", name: "Codex", icon: <Code />, text: "OpenAI’s agent, with your ChatGPT plan.", available: false },
  {
    id: "gemini",
    name: "Gemini CLI",
    icon: <SquareTerminal />,
    text: "Google’s Gemini, through its own command-line agent.",
    available: false,
  },
];

export function AgentStep({
  harness,
  onHarness,
  onNext,
  onBack,
}: {
  harness: HarnessInfo;
  onHarness: (harness: HarnessInfo, status: HarnessStatus) => void;
  onNext: () => void;
  onBack?: (() => void) | undefined;
}) {
  const [selected, setSelected] = useState(() => (AGENTS.some((a) => a.id === harness.id && a.available) ? harness.id : "claude"));
  const [busy, setBusy] = useState(false);
  const choice = AGENTS.find((a) => a.id === selected) ?? AGENTS[0]!;

  const connect = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const status = await api.setHarness(choice.id as HarnessId);
      onHarness({ id: choice.id, name: choice.name }, status);
      onNext();
    } catch {
      // The step stays; the button is enabled again.
    } finally {
      setBusy(false);
    }
  };

  return (
    <StepBody step="agent">
      <div>
        <StepHeading>Choose your agent</StepHeading>
        <StepLead>Bring the agent you already use. It runs on your computer, on your own plan, and works right inside your folder.</StepLead>
      </div>
      <fieldset className="flex flex-col gap-2">
        <legend className="sr-only">Agent</legend>
        {AGENTS.map((a) => (
          <label
            key={a.id}
            data-agent={a.id}
            className={cn(
              "flex items-center gap-3 rounded-xl border p-3 has-[:focus-visible]:ring-[3px] has-[:focus-visible]:ring-ring/50",
              a.available ? "cursor-pointer border-brand/30 bg-brand/5" : "cursor-not-allowed",
            )}
          >
            <input
              type="radio"
              name="agent"
              value={a.id}
              className="sr-only"
              disabled={!a.available}
              checked={selected === a.id}
              onChange={() => setSelected(a.id)}
            />
            <span
              className={cn(
                "flex size-9 shrink-0 items-center justify-center rounded-lg [&_svg]:size-4",
                a.available ? "bg-brand-muted text-brand-muted-foreground" : "bg-muted text-muted-foreground",
              )}
            >
              {a.icon}
            </span>
            <span className={cn("flex min-w-0 flex-1 flex-col gap-0.5", !a.available && "opacity-60")}>
              <span className="flex items-center gap-2 text-sm font-medium">
                {a.name}
                {a.available ? null : <Badge variant="outline">Coming soon</Badge>}
              </span>
              <span className="text-sm text-muted-foreground">{a.text}</span>
            </span>
            {a.available && selected === a.id ? <CircleCheck className="size-5 shrink-0 text-brand" /> : null}
          </label>
        ))}
      </fieldset>
      <StepFooter left={<BackButton onBack={onBack} />}>
        <Button size="lg" disabled={busy} onClick={() => void connect()}>
          Connect {choice.name}
          <ArrowRight data-icon="inline-end" />
        </Button>
      </StepFooter>
    </StepBody>
  );
}
