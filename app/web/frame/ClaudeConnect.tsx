// Connecting Claude Code: install, update or sign in, then carry on.
import { Button } from "../ui/Button";
import { CommandBox } from "./CommandBox";
import { CancelSignInButton, CheckAgainButton, ContinueButton, SignInButton } from "./ConnectButtons";
import { CLAUDE_INSTALL, CLAUDE_TROUBLESHOOT, CLAUDE_UPDATE_NPM, claudePlan } from "./connect";
import { PanelAlert, PanelReady, PanelSpinner, PanelText, PanelTitle, StatusPanel } from "./StatusPanel";
import { type ConnectProps, useConnect } from "./useConnect";
import { BackButton, StepBody, StepFooter, StepHeading, StepLead } from "./WizardLayout";

export function ClaudeConnect({ id, given, onReady, onBack }: ConnectProps) {
  const c = useConnect(id, given, onReady);
  const { status } = c;
  const ready = status !== null && status.problem === null;

  let panel;
  if (c.checkFailed) panel = <PanelAlert>Couldn’t check on Claude Code. Check again in a moment.</PanelAlert>;
  else if (!status) panel = <PanelSpinner>Checking on Claude Code…</PanelSpinner>;
  else if (status.problem === null) panel = <PanelReady detail={`Claude Code ${status.version ?? ""} · ${claudePlan(status)}`} />;
  else if (status.problem === "not_found")
    panel = (
      <>
        <PanelTitle>Install Claude Code</PanelTitle>
        <PanelText>Open a terminal, paste this and press Enter. It takes about a minute.</PanelText>
        <CommandBox command={CLAUDE_INSTALL} />
        <p className="text-xs text-muted-foreground">
          Installed, but still not found? Open a new terminal window and run{" "}
          <code className="font-mono whitespace-nowrap">claude --version</code>. If that fails too, see {CLAUDE_TROUBLESHOOT}.
        </p>
      </>
    );
  else if (status.problem === "too_old")
    panel = (
      <>
        <PanelTitle>Update Claude Code</PanelTitle>
        <PanelText>
          You have version {status.version}; this app needs {status.min_version} or newer. Run this in a terminal:
        </PanelText>
        <CommandBox command="claude update" />
        <PanelText>Installed with npm? Then install the latest release instead:</PanelText>
        <CommandBox command={CLAUDE_UPDATE_NPM} />
      </>
    );
  else if (c.signing) panel = <PanelSpinner>Finish in your browser. This page moves on by itself once you’re signed in.</PanelSpinner>;
  else
    panel = (
      <>
        <PanelTitle>Sign in to Claude</PanelTitle>
        <PanelText>Anthropic’s sign-in page opens in your browser. You’ll need a Pro, Max, Team or Enterprise plan.</PanelText>
        {c.signError !== null ? (
          <>
            <p role="alert" className="text-destructive">
              Sign-in didn’t finish. Try again, or sign in from a terminal and check again:
            </p>
            <CommandBox command="claude auth login" />
            <Button variant="link" size="xs" className="self-start px-0" onClick={c.check}>
              Check again
            </Button>
          </>
        ) : null}
      </>
    );

  let main;
  if (ready) main = <ContinueButton onClick={() => onReady(status)} />;
  else if (c.signing) main = <CancelSignInButton connect={c} />;
  else if (status?.problem === "not_signed_in") main = <SignInButton connect={c} label="Sign in" />;
  else main = <CheckAgainButton connect={c} />;

  return (
    <StepBody step="connect">
      <div>
        <StepHeading>{ready ? "Claude is connected" : "Connect Claude"}</StepHeading>
        <StepLead>
          Claude runs through Claude Code, Anthropic’s own app. You sign in with Anthropic directly, so your account
          details never pass through this one.
        </StepLead>
      </div>
      <StatusPanel>{panel}</StatusPanel>
      <StepFooter left={<BackButton onBack={onBack} />}>{main}</StepFooter>
    </StepBody>
  );
}
