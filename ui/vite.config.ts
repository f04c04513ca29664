/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The shell embeds dist/ as a fixed table: one page, one module script, one style sheet and
// the two icons, so everything is bundled into single files with content-hashed names.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  build: {
    target: "safari16",
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/main-[hash].js",
        assetFileNames: "assets/main-[hash][extname]",
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: "happy-dom",
    // Frames stay empty: a test page must never load what an iframe points at.
    environmentOptions: { happyDOM: { settings: { disableIframePageLoading: true } } },
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    testTimeout: 10000,
  },
});
