import { LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api, LAUNCH_EVENT, shell } from "../client/api";
import { listen } from "../client/bridge";
import { ErrorLine } from "../client/ErrorLine";
import { type ErrorNotice, launchNotice, reopenNotice, toNotice } from "../client/errors";
import type { HarnessInfo, HarnessStatus, LaunchVault, VaultInfo } from "../client/types";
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
  // A folder being opened (a large one takes a while the first time), and what a later launch
  // could not open, shown over whatever the window shows.
  const [opening, setOpening] = useState<string | null>(null);
  const [notice, setNotice] = useState<ErrorNotice | null>(null);

  const storeVault = (v: VaultInfo | null) => {
    vaultRef.current = v;
    if (v) BrandTheme.vaultOpened(v.vault_id);
    setVault(v);
  };

  // Opens `path` as the folder choice does; the failure goes to `failed`.
  const openFolder = async (path: string, failed: (e: unknown) => void) => {
    setOpening(path);
    try {
      const opened = await api.openVault(path);
      if (opened.vault_id !== vaultRef.current?.vault_id) window.history.replaceState(null, "", "#/stream");
      storeVault(opened);
      return true;
    } catch (e) {
      failed(e);
      return false;
    } finally {
      // A later open may have begun meanwhile: its banner stays.
      setOpening((o) => (o === path ? null : o));
    }
  };

  // A vault named at launch replaces the last one: a refused one is shown with its folder, and
  // no other vault is opened in its place.
  const start = async () => {
    let launched: LaunchVault | null = null;
    try {
      launched = await shell.launchVault();
    } catch {
      launched = null;  // outside the window
    }
    if (!launched) {
      api.currentVault().then(storeVault, (e) => {
        storeVault(null);
        setError(reopenNotice(e));
      });
      return;
    }
    const { path } = launched;
    if (launched.vault) storeVault(launched.vault);
    else if (launched.error !== null) {
      setError(launchNotice(path, launched.error));
      storeVault(null);
    } else if (!(await openFolder(path, (e) => setError(launchNotice(path, e))))) storeVault(null);
  };

  // A later launch: its folder opens here unless it is the open one, which stays as it is. Only
  // the latest launch's refusal is shown: an earlier one's open can be refused after a later
  // launch came, and must not cover what that one opened.
  const latestLaunch = useRef(0);
  const launchedLater = (l: LaunchVault) => {
    const launch = ++latestLaunch.current;
    const refused = (e: unknown) => {
      if (launch === latestLaunch.current) setNotice(launchNotice(l.path, e));
    };
    setNotice(null);
    if (l.error !== null) {
      refused(l.error);
      return;
    }
    if (vaultRef.current?.root === l.path) return;
    setError(null);
    void openFolder(l.path, refused);
  };
  const launchedLaterRef = useRef(launchedLater);
  launchedLaterRef.current = launchedLater;

  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    // Listening first: the window sends later launches once the page has asked for the first.
    listen<LaunchVault>(LAUNCH_EVENT, (l) => launchedLaterRef.current(l)).then(
      (f) => (gone ? f() : (off = f)),
      () => {},
    );
    api.currentHarness().then(setHarness, () => {});
    void start();
    api.harnessStatus().then(
      (s) => {
        setStatus(s);
        setReady(s.problem === null);
      },
      () => setReady(false),
    );
    return () => {
      gone = true;
      off?.();
    };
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
    await openFolder(path, (e) => setError(toNotice("Couldn’t open that folder. Try again, or pick another one.")(e)));
  };

  let content;
  let inWizard = false;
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
    inWizard = true;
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
        opening={opening}
      />
    );
  }

  return (
    <TooltipProvider delay={0}>
      {content}
      <LaunchBanner notice={notice} opening={inWizard ? null : opening} onDismiss={() => setNotice(null)} />
    </TooltipProvider>
  );
}

// Over the app: a folder being opened, or what a later launch could not open.
function LaunchBanner({ notice, opening, onDismiss }: { notice: ErrorNotice | null; opening: string | null; onDismiss: () => void }) {
  if (!notice && !opening) return null;
  return (
    <div
      data-slot="launch-banner"
      className="fixed inset-x-0 top-14 z-50 mx-auto flex w-fit max-w-[90%] items-center gap-3 rounded-lg border bg-popover px-4 py-2 shadow-lg"
    >
      {notice ? (
        <>
          <ErrorLine notice={notice} />
          <button type="button" onClick={onDismiss} className="text-xs text-muted-foreground underline-offset-4 hover:underline">
            Dismiss
          </button>
        </>
      ) : (
        <p role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
          <LoaderCircle className="size-4 motion-safe:animate-spin" />
          Opening {opening}…
        </p>
      )}
    </div>
  );
}
