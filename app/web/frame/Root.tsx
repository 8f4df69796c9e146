import { useEffect, useRef, useState } from "react";
import { api, shell } from "../client/api";
import { type ErrorNotice, toNotice } from "../client/errors";
import type { HarnessInfo, HarnessStatus, VaultInfo } from "../client/types";
import { BrandTheme } from "../ui/BrandTheme";
import { TooltipProvider } from "../ui/Tooltip";
import { AppShell } from "./AppShell";
import { SetupWizard } from "./SetupWizard";
import { Splash } from "./Splash";
import { initialSteps, type WizardStep, wizardSteps } from "./wizardSteps";

const UNKNOWN = Symbol("unknown");
type Unknown = typeof UNKNOWN;

export function Root() {
  const [vault, setVault] = useState<VaultInfo | null | Unknown>(UNKNOWN);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [harness, setHarness] = useState<HarnessInfo>({ id: "claude", name: "Claude" });
  const [status, setStatus] = useState<HarnessStatus | null>(null);
  const [ready, setReady] = useState<boolean | Unknown>(UNKNOWN);
  const [switchingAgent, setSwitchingAgent] = useState(false);
  const [keptSteps, setKeptSteps] = useState<WizardStep[] | null>(null);
  const vaultRef = useRef<VaultInfo | null>(null);

  const storeVault = (v: VaultInfo | null) => {
    vaultRef.current = v;
    if (v) BrandTheme.vaultOpened(v.vault_id);
    setVault(v);
  };

  useEffect(() => {
    api.currentHarness().then(setHarness, () => {});
    api.currentVault().then(storeVault, (e) => {
      storeVault(null);
      setError(toNotice("Couldn’t reopen your last folder. Choose it again, or pick another one.")(e));
    });
    api.harnessStatus().then(
      (s) => {
        setStatus(s);
        setReady(s.problem === null);
      },
      () => setReady(false),
    );
  }, []);

  const loading = vault === UNKNOWN || ready === UNKNOWN;
  let steps = keptSteps;
  if (!loading && steps === null) {
    steps = initialSteps(vault !== null, error !== null, ready === true);
    setKeptSteps(steps);
  }

  const chooseFolder = async () => {
    setError(null);
    let path: unknown;
    try {
      path = await shell.chooseFolder();
    } catch (e) {
      setError(toNotice("Couldn’t open that folder. Try again, or pick another one.")(e));
      return;
    }
    if (typeof path !== "string") return;
    try {
      const opened = await api.openVault(path);
      if (opened.vault_id !== vaultRef.current?.vault_id) window.history.replaceState(null, "", "#/stream");
      storeVault(opened);
    } catch (e) {
      setError(toNotice("Couldn’t open that folder. Try again, or pick another one.")(e));
    }
  };

  let content;
  if (loading || steps === null) {
    content = <Splash />;
  } else if (vault !== null && ready === true && !switchingAgent) {
    content = (
      <AppShell
        key={vault.vault_id}
        vault={vault}
        status={status}
        onSwitch={() => void chooseFolder()}
        onSwitchAgent={() => setSwitchingAgent(true)}
      />
    );
  } else {
    content = (
      <SetupWizard
        steps={wizardSteps(steps, switchingAgent)}
        status={status}
        harness={harness}
        onHarness={(h, s) => {
          setHarness(h);
          setStatus(s);
          setReady(s.problem === null);
        }}
        onReady={(s) => {
          setStatus(s);
          setReady(true);
          setSwitchingAgent(false);
        }}
        onPick={() => void chooseFolder()}
        onCancel={
          switchingAgent
            ? () => {
                setSwitchingAgent(false);
                setKeptSteps(null);
              }
            : undefined
        }
        error={error}
      />
    );
  }

  return <TooltipProvider delay={0}>{content}</TooltipProvider>;
}
