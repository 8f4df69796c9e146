import { useEffect } from "react";
import { shell } from "../client/api";
import { insideShell } from "../client/bridge";
import { windowTitle } from "./routes";

function setTitle(title: string): void {
  document.title = title;
  if (insideShell()) void shell.setWindowTitle(title).catch(() => {});
}

// Sets "lodex/<vault> · <view>" while the caller is shown, and "lodex" when it goes away.
export function useWindowTitle(vaultName: string, view: string): void {
  useEffect(() => {
    setTitle(windowTitle(vaultName, view));
  }, [vaultName, view]);
  useEffect(() => () => setTitle("lodex"), []);
}
