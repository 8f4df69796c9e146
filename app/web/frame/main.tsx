import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { insideShell } from "../client/bridge";
import "../ui/styles.css";
import { Root } from "./Root";

async function boot(): Promise<void> {
  if (!insideShell()) {
    try {
      const { installPreviewBackend } = await import("../preview/installPreviewBackend");
      installPreviewBackend();
    } catch (e) {
      document.body.textContent = `The demo couldn’t start: ${e instanceof Error ? e.message : String(e)}`;
      return;
    }
  }
  document.documentElement.classList.add("dark");
  // A file dropped outside a drop zone must never make the web view navigate to it.
  window.addEventListener("dragover", (e) => e.preventDefault());
  window.addEventListener("drop", (e) => e.preventDefault());
  const el = document.getElementById("root");
  if (el)
    createRoot(el).render(
      <StrictMode>
        <Root />
      </StrictMode>,
    );
}

void boot();
