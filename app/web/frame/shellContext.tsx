// What the app shell offers every view inside it: navigation and the heading observer.
import { createContext, type RefObject, useContext, useEffect } from "react";
import type { Route } from "./routes";

export interface ShellContextValue {
  go: (route: Route) => void;
  setHeadingVisible: (visible: boolean) => void;
}

export const ShellContext = createContext<ShellContextValue>({ go: () => {}, setHeadingVisible: () => {} });

export function useGo(): (route: Route) => void {
  return useContext(ShellContext).go;
}

// The header shows the view's title only while the view's own main heading is out of sight.
export function useHeadingObserver(ref: RefObject<HTMLElement | null>, enabled = true): void {
  const { setHeadingVisible } = useContext(ShellContext);
  useEffect(() => {
    const el = ref.current;
    if (!el || !enabled) return;
    if (typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      const last = entries.at(-1);
      if (last) setHeadingVisible(last.isIntersecting);
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      setHeadingVisible(true);
    };
  }, [ref, enabled, setHeadingVisible]);
}
