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
