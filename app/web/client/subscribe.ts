import { useEffect, useRef } from "react";
import { api } from "./api";
import type { UiEvent } from "./types";

// Starts a subscription and answers its cleanup; a cleanup that comes before the
// subscription is in place still unsubscribes once it is.
export function subscription(start: () => Promise<() => void>): () => void {
  const pending = start();
  return () => {
    void pending.then(
      (off) => off(),
      () => {},
    );
  };
}

// Subscribes for the life of the calling view; the latest callback always answers.
function useEvent<T>(subscribe: (cb: (value: T) => void) => Promise<() => void>, callback: (value: T) => void): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => subscription(() => subscribe((v) => latest.current(v))), [subscribe]);
}

export function useStreamEvents(callback: (event: UiEvent) => void): void {
  useEvent(api.onStream, callback);
}

export function useVaultChanged(callback: (paths: string[]) => void): void {
  useEvent(api.onVaultChanged, callback);
}
