// The first-run and agent-switch flow. This first version lists the steps and offers the
// folder choice; the full step views arrive on top of it.
import { ErrorLine } from "../client/ErrorLine";
import type { ErrorNotice } from "../client/errors";
import type { HarnessInfo, HarnessStatus } from "../client/types";
import { Button } from "../ui/Button";
import { FolderArt } from "../ui/FolderArt";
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
}

const STEP_NAMES: Record<WizardStep, string> = {
  intro: "Welcome",
  agent: "Choose the agent",
  connect: "Connect the agent",
  folder: "Choose a folder",
};

export function SetupWizard({ steps, harness, status, onReady, onPick, onCancel, error }: SetupWizardProps) {
  return (
    <div data-slot="setup-wizard" className="flex h-dvh flex-col items-center justify-center gap-6 p-8">
      <FolderArt />
      <ol className="flex gap-3 text-sm text-muted-foreground" aria-label="Setup steps">
        {steps.map((s) => (
          <li key={s} data-step={s}>
            {STEP_NAMES[s]}
          </li>
        ))}
      </ol>
      <p className="text-body">{harness.name}</p>
      <div className="flex gap-2">
        {status && status.problem === null && steps.includes("connect") ? (
          <Button variant="outline" onClick={() => onReady(status)}>
            Continue
          </Button>
        ) : null}
        {steps.includes("folder") ? <Button onClick={onPick}>Choose a folder…</Button> : null}
        {onCancel ? (
          <Button variant="ghost" onClick={onCancel}>
            Cancel
          </Button>
        ) : null}
      </div>
      <ErrorLine notice={error} />
    </div>
  );
}
