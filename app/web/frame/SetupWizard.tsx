// The first-run and agent-switch flow: welcome, agent, connect and folder, as Root needs them.
import { useEffect, useRef, useState } from "react";
import type { ErrorNotice } from "../client/errors";
import type { HarnessInfo, HarnessStatus } from "../client/types";
import { cn } from "../ui/cn";
import { AgentStep } from "./AgentStep";
import { ClaudeConnect } from "./ClaudeConnect";
import { FolderStep } from "./FolderStep";
import { IntroStep } from "./IntroStep";
import { MistralConnect } from "./MistralConnect";
import type { WizardStep } from "./wizardSteps";

export interface SetupWizardProps {
  steps: WizardStep[];
  status: HarnessStatus | null;
  harness: HarnessInfo;
  onHarness: (harness: HarnessInfo, status: HarnessStatus) => void;
  onReady: (status: HarnessStatus) => void;
  onPick: () => void;
  onCancel?: () => void;
  error: ErrorNotice | null;
  opening?: string | null;
}

const STEP_NAMES: Record<WizardStep, string> = {
  intro: "Welcome",
  agent: "Agent",
  connect: "Connect",
  folder: "Folder",
};

export function SetupWizard({ steps, status, harness, onHarness, onReady, onPick, onCancel, error, opening = null }: SetupWizardProps) {
  const [index, setIndex] = useState(0);
  const at = Math.min(index, Math.max(0, steps.length - 1));
  const step = steps[at] ?? "connect";
  const body = useRef<HTMLDivElement>(null);
  const first = useRef(true);

  // After a change of step (not on the first display) the new heading takes the focus.
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    body.current?.querySelector<HTMLElement>("h1")?.focus();
  }, [at]);

  const next = () => setIndex(Math.min(at + 1, steps.length - 1));
  const back = at > 0 ? () => setIndex(at - 1) : onCancel;
  // A connected agent moves the wizard on; with nothing left to do Root shows the app.
  const connected = (s: HarnessStatus) => {
    onReady(s);
    next();
  };

  let content;
  switch (step) {
    case "intro":
      content = <IntroStep onNext={next} />;
      break;
    case "agent":
      content = <AgentStep harness={harness} onHarness={onHarness} onNext={next} onBack={back} />;
      break;
    case "connect":
      content =
        harness.id === "mistral" ? (
          <MistralConnect id={harness.id} given={status} onReady={connected} onBack={back} />
        ) : (
          <ClaudeConnect id={harness.id} given={status} onReady={connected} onBack={back} />
        );
      break;
    case "folder":
      content = <FolderStep error={error} opening={opening} onPick={onPick} onBack={back} />;
      break;
  }

  return (
    <div data-slot="setup-wizard" data-steps={steps.join(" ")} className="flex h-dvh flex-col bg-background text-foreground">
      <header className="flex h-14 shrink-0 items-center justify-between px-6">
        {steps.length > 1 ? (
          <>
            <ol aria-label="Setup steps" className="flex items-center gap-1.5">
              {steps.map((s, i) => (
                <li
                  key={s}
                  aria-current={i === at ? "step" : undefined}
                  className={cn(
                    "h-1.5 rounded-full transition-[width,background-color] duration-300",
                    i === at ? "w-8 bg-brand" : i < at ? "w-4 bg-brand/50" : "w-4 bg-border",
                  )}
                >
                  <span className="sr-only">{STEP_NAMES[s]}</span>
                </li>
              ))}
            </ol>
            <span className="text-xs text-muted-foreground tabular-nums">
              Step {at + 1} of {steps.length}
            </span>
          </>
        ) : null}
      </header>
      <div ref={body} className="flex flex-1 overflow-y-auto px-6 pb-14">
        {/* Keyed so each visit of a step starts it afresh. */}
        <div key={`${at}-${step}`} className="m-auto flex w-full justify-center py-6">
          {content}
        </div>
      </div>
    </div>
  );
}
