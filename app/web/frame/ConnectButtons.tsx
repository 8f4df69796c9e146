// The footer buttons both agents' connect panels share.
import { ArrowRight } from "lucide-react";
import { Button } from "../ui/Button";
import type { Connect } from "./useConnect";

export function ContinueButton({ onClick }: { onClick: () => void }) {
  return (
    <Button size="lg" onClick={onClick}>
      Continue
      <ArrowRight data-icon="inline-end" />
    </Button>
  );
}

export function SignInButton({ connect, label }: { connect: Connect; label: string }) {
  return (
    <Button size="lg" onClick={connect.signIn}>
      {connect.signError !== null ? "Try again" : label}
      <ArrowRight data-icon="inline-end" />
    </Button>
  );
}

// Cancels a browser sign-in that is under way.
export function CancelSignInButton({ connect }: { connect: Connect }) {
  return (
    <Button size="lg" variant="outline" onClick={connect.cancelSignIn}>
      Cancel
    </Button>
  );
}

// aria-disabled rather than disabled: while a check runs the button keeps its place in the
// tab order, and a press does nothing.
export function CheckAgainButton({ connect }: { connect: Connect }) {
  return (
    <Button size="lg" aria-disabled={connect.checking || undefined} onClick={() => !connect.checking && connect.check()}>
      Check again
    </Button>
  );
}
