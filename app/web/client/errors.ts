import { failureText } from "./bridge";

// A failure as the page shows it: what did not happen, the core's sentence, and a way to
// try again where repeating makes sense.
export interface ErrorNotice {
  next: string;
  reason: string;
  retry?: () => void;
}

export function toNotice(next: string, retry?: () => void): (failure: unknown) => ErrorNotice {
  return (failure) => ({ next, reason: failureText(failure), ...(retry ? { retry } : {}) });
}

// A sign-in the user called off is not a failure.
export function isCancelled(failure: unknown): boolean {
  return failureText(failure) === "cancelled";
}

// An Undo the core refused because this computer never recorded the request's changes: trying
// again can't help.
export const NOT_RECORDED = "Can’t undo this request:";

export function undoNotice(failure: unknown): ErrorNotice {
  const reason = failureText(failure);
  return { next: reason.startsWith(NOT_RECORDED) ? "Not undone." : "Not undone. Try again.", reason };
}

// The core's refusal of a vault another lodex window has open.
export const OPEN_ELSEWHERE = "This vault is open in another lodex window.";

// A vault a launch named that was not opened: the folder and why.
export function launchNotice(path: string, failure: unknown): ErrorNotice {
  return { next: path ? `Couldn’t open ${path}.` : "Couldn’t open a vault.", reason: failureText(failure) };
}

// Reopening the last folder failed: choosing it again helps only when nothing else holds it.
export function reopenNotice(failure: unknown): ErrorNotice {
  const reason = failureText(failure);
  if (reason.startsWith(OPEN_ELSEWHERE)) return { next: "Couldn’t reopen your last folder.", reason };
  return { next: "Couldn’t reopen your last folder. Choose it again, or pick another one.", reason };
}
