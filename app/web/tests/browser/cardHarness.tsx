// The artifact card alone on a page, against the demo backend, for the card's browser cases.
// The test steers it through `window.cardTest`: answers to override per command and path, a
// hold on the scene export, the change record, and the recorded calls.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import type { ChangeRecord } from "../../client/refresh";
import { ArtifactCard } from "../../documents/ArtifactCard";
import { installPreviewBackend } from "../../preview/installPreviewBackend";
import { TooltipProvider } from "../../ui/Tooltip";

interface CardTest {
  answers: Record<string, unknown>;
  calls: { command: string; args: Record<string, unknown> }[];
  hold: Promise<void> | null;
  setVersion: (v: ChangeRecord) => void;
  setPath: (p: string) => void;
}

declare global {
  interface Window {
    cardTest: CardTest;
  }
}

installPreviewBackend();
const demo = window.__LODEX__!;
const test: CardTest = { answers: {}, calls: [], hold: null, setVersion: () => {}, setPath: () => {} };
window.cardTest = test;
window.__LODEX__ = {
  ...demo,
  invoke: async (command, payload, options) => {
    const args = (payload ?? {}) as Record<string, unknown>;
    test.calls.push({ command, args });
    if (command === "export_artifact_scene" && test.hold) await test.hold;
    const key = `${command} ${String(args.path ?? "")}`;
    if (key in test.answers) {
      const a = test.answers[key] as { fail?: string; value?: unknown };
      if (a.fail !== undefined) throw a.fail;
      return a.value as never;
    }
    return demo.invoke(command, payload, options);
  },
};

function Harness() {
  const [version, setVersion] = useState<ChangeRecord>({ n: 0, paths: null });
  const [path, setPath] = useState(new URLSearchParams(location.search).get("path") ?? "artifacts/q3-board-slide.html");
  useEffect(() => {
    test.setVersion = setVersion;
    test.setPath = setPath;
  }, []);
  return (
    <TooltipProvider>
      <main className="mx-auto max-w-2xl p-8">
        <ArtifactCard path={path} version={version} />
      </main>
    </TooltipProvider>
  );
}

document.documentElement.classList.add("dark");
createRoot(document.getElementById("root")!).render(<Harness />);
