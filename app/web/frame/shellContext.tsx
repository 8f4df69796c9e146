// What the app shell offers every view inside it: navigation and the heading observer.
import { createContext, useContext, useEffect } from "react";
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
// Views pass the heading element (from a callback ref), or null while it is not rendered.
export function useHeadingObserver(el: HTMLElement | null): void {
  const { setHeadingVisible } = useContext(ShellContext);
  useEffect(() => {
    if (!el || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      const last = entries.at(-1);
      if (last) setHeadingVisible(last.isIntersecting);
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      setHeadingVisible(true);
    };
  }, [el, setHeadingVisible]);
}
