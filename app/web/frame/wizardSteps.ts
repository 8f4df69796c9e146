// Which steps the setup wizard shows.
export type WizardStep = "intro" | "agent" | "connect" | "folder";

export function initialSteps(hasVault: boolean, hasError: boolean, ready: boolean): WizardStep[] {
  if (!hasVault && !hasError) return ["intro", "agent", "connect", "folder"];
  const steps: WizardStep[] = [];
  if (!ready) steps.push("connect");
  if (!hasVault) steps.push("folder");
  return steps;
}

export function wizardSteps(kept: WizardStep[], switchingAgent: boolean): WizardStep[] {
  if (switchingAgent) return ["agent", "connect"];
  return kept.length > 0 ? kept : ["connect"];
}
