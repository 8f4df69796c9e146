// Shared by the slide capture tests in Chromium and in the real window: the capture bundled as
// one script, and a captured scene written by the core's writer and opened by LibreOffice.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// A script that defines `LodexCapture.SlideCapture` in the page it runs in.
export async function captureScript() {
  const bundle = await build({
    entryPoints: [join(webDir, "capture/SlideCapture.ts")],
    bundle: true, format: "iife", globalName: "LodexCapture", write: false, target: "es2022", logLevel: "silent",
  });
  return bundle.outputFiles[0].text;
}

// Writes `scene` to OUT/NAME.scene.json, OUT/NAME.pptx through `lodex-dev export scene` and
// OUT/NAME.pdf through LibreOffice; gives what pdfinfo says of the PDF.
export function sceneToPdf(lodexDev, scene, out, name) {
  const sceneFile = join(out, `${name}.scene.json`);
  const pptx = join(out, `${name}.pptx`);
  writeFileSync(sceneFile, JSON.stringify(scene));
  execFileSync(lodexDev, ["export", "scene", sceneFile, pptx], { stdio: "pipe" });
  const lo = mkdtempSync(join(tmpdir(), "capture-lo-"));
  try {
    execFileSync("soffice", [`-env:UserInstallation=file://${lo}`, "--headless", "--convert-to", "pdf", "--outdir", out, pptx],
      { stdio: "pipe", timeout: 120_000 });
  } finally {
    rmSync(lo, { recursive: true, force: true });
  }
  return execFileSync("pdfinfo", [join(out, `${name}.pdf`)], { encoding: "utf8" });
}
