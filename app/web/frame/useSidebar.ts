// The sidebar's state: pinned (kept in local storage), whether the window is wide enough to
// dock it, and an overlay opened by hovering or held open by the toggle.
import { useCallback, useEffect, useRef, useState } from "react";
import { readStorage, writeStorage } from "../client/storage";

export const PINNED_KEY = "sidebar-pinned";
const WIDE = "(min-width: 768px)";
const HOVER_OPEN_MS = 150;
const HOVER_CLOSE_MS = 300;

export type Transient = "hover" | "held" | null;

function matchesWide(): boolean {
  return typeof window.matchMedia === "function" ? window.matchMedia(WIDE).matches : true;
}

export interface SidebarState {
  pinned: boolean;
  wide: boolean;
  transient: Transient;
  docked: boolean;
  open: boolean;
  toggle: () => void;
  close: () => void;
  pointerEnter: (e: React.PointerEvent) => void;
  pointerLeave: (e: React.PointerEvent) => void;
  toggleRef: React.RefObject<HTMLButtonElement | null>;
  sidebarRef: React.RefObject<HTMLElement | null>;
}

export function useSidebar(): SidebarState {
  const [pinned, setPinned] = useState(() => readStorage(PINNED_KEY) === "1");
  const [wide, setWide] = useState(matchesWide);
  const [transient, setTransient] = useState<Transient>(null);
  const timer = useRef<number | null>(null);
  const toggleRef = useRef<HTMLButtonElement>(null);
  const sidebarRef = useRef<HTMLElement>(null);
  const docked = pinned && wide;
  const open = docked || transient !== null;
  // Pointer handlers read the latest state without being rebuilt on every change.
  const now = useRef({ docked, open, transient, wide });
  now.current = { docked, open, transient, wide };

  useEffect(() => writeStorage(PINNED_KEY, pinned ? "1" : "0"), [pinned]);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia(WIDE);
    const onChange = () => setWide(mq.matches);
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, []);

  const cancelTimer = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancelTimer, []);

  const toggle = useCallback(() => {
    cancelTimer();
    if (now.current.wide) {
      setPinned((p) => !p);
      setTransient(null);
    } else {
      setTransient((t) => (t === "held" ? null : "held"));
    }
  }, []);

  const close = useCallback(() => {
    cancelTimer();
    setTransient(null);
  }, []);

  const pointerEnter = useCallback((e: React.PointerEvent) => {
    if (e.pointerType !== "mouse") return;
    const s = now.current;
    if (s.docked || s.transient === "held") return;
    cancelTimer();
    if (!s.open) timer.current = window.setTimeout(() => setTransient((t) => t ?? "hover"), HOVER_OPEN_MS);
  }, []);

  const pointerLeave = useCallback((e: React.PointerEvent) => {
    if (e.pointerType !== "mouse") return;
    const s = now.current;
    if (s.transient === "held") return;
    cancelTimer();
    if (s.transient === "hover")
      timer.current = window.setTimeout(() => setTransient((t) => (t === "hover" ? null : t)), HOVER_CLOSE_MS);
  }, []);

  // Held open: the first item takes the focus, and a press anywhere else closes it.
  useEffect(() => {
    if (transient !== "held") return;
    sidebarRef.current?.querySelector<HTMLButtonElement>("button")?.focus();
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node | null;
      if (t && (sidebarRef.current?.contains(t) || toggleRef.current?.contains(t))) return;
      setTransient(null);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [transient]);

  return { pinned, wide, transient, docked, open, toggle, close, pointerEnter, pointerLeave, toggleRef, sidebarRef };
}
