/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { viteSingleFile } from "vite-plugin-singlefile";

// One self-contained index.html: the shell embeds it whole, so scripts, styles and the
// code font's files are all inlined.
export default defineConfig({
  plugins: [react(), tailwindcss(), viteSingleFile()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 100_000_000,
    chunkSizeWarningLimit: 4000,
  },
  preview: { host: "127.0.0.1", strictPort: true },
  test: {
    include: ["client/**/*.test.ts", "frame/**/*.test.ts", "ui/**/*.test.ts", "preview/**/*.test.ts", "stream/**/*.test.ts", "markdown/**/*.test.ts", "documents/**/*.test.ts", "capture/**/*.test.ts"],
    environment: "node",
  },
});
