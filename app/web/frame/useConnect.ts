// The connect step's check and sign-in, shared by both agents' panels.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../client/api";
import { failureText } from "../client/bridge";
import { isCancelled } from "../client/errors";
import type { HarnessId, HarnessStatus } from "../client/types";

// What both agents' connect panels are given by the wizard.
export interface ConnectProps {
  id: string;
  given: HarnessStatus | null;
  onReady: (s: HarnessStatus) => void;
  onBack?: (() => void) | undefined;
}

export interface Connect {
  status: HarnessStatus | null;
  setStatus: (s: HarnessStatus) => void;
  checkFailed: boolean;
  checking: boolean;
  signing: boolean;
  signError: string | null;
  check: () => void;
  signIn: () => void;
  cancelSignIn: () => void;
}

export function useConnect(id: string, given: HarnessStatus | null, onReady: (s: HarnessStatus) => void): Connect {
  const [status, setStatus] = useState<HarnessStatus | null>(given && given.id === id ? given : null);
  const [checkFailed, setCheckFailed] = useState(false);
  const [checking, setChecking] = useState(false);
  const [signing, setSigning] = useState(false);
  const [signError, setSignError] = useState<string | null>(null);
  const checkingRef = useRef(false);
  const signingRef = useRef(false);
  const alive = useRef(true);
  const ready = useRef(onReady);
  ready.current = onReady;

  const check = useCallback(() => {
    if (checkingRef.current) return;
    checkingRef.current = true;
    setChecking(true);
    setStatus(null);
    setCheckFailed(false);
    api
      .harnessStatus(id as HarnessId)
      .then(
        (s) => alive.current && setStatus(s),
        () => alive.current && setCheckFailed(true),
      )
      .finally(() => {
        checkingRef.current = false;
        if (alive.current) setChecking(false);
      });
  }, [id]);

  useEffect(() => {
    alive.current = true;
    if (!(given && given.id === id)) check();
    return () => {
      alive.current = false;
      // A browser sign-in left pending would finish into a step nobody sees.
      if (signingRef.current) void api.cancelSignIn().catch(() => {});
    };
    // Only at mount: a later status from Root does not restart the check.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const signIn = useCallback(() => {
    if (signingRef.current) return;
    signingRef.current = true;
    setSigning(true);
    setSignError(null);
    (async () => {
      try {
        await api.signIn();
        const s = await api.harnessStatus(id as HarnessId);
        if (!alive.current) return;
        setStatus(s);
        if (s.problem === null) ready.current(s);
      } catch (e) {
        if (alive.current && !isCancelled(e)) setSignError(failureText(e));
      } finally {
        signingRef.current = false;
        if (alive.current) setSigning(false);
      }
    })();
  }, [id]);

  const cancelSignIn = useCallback(() => {
    void api.cancelSignIn().catch(() => {});
  }, []);

  return { status, setStatus, checkFailed, checking, signing, signError, check, signIn, cancelSignIn };
}
