/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

// The built page lets /boot.js start the module after the loading screen in index.html has
// painted: the module's execution would otherwise hold the first paint back.
function moduleAfterFirstPaint(): Plugin {
  return {
    name: "module-after-first-paint",
    apply: "build",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const tag = html.match(/<script type="module" crossorigin src="([^"]+)"><\/script>/);
        if (!tag) throw new Error("index.html: no module script to defer");
        const src = tag[1];
        // The style sheet follows the loading screen: in the head it would hold that screen's
        // first paint until it had loaded, and the screen needs none of it.
        const sheets = html.match(/<link rel="stylesheet"[^>]*>/g) ?? [];
        // No modulepreload: the app scheme's answers are not cached, so the module would be
        // fetched and decoded twice.
        let out = html.replace(tag[0], "");
        for (const sheet of sheets) out = out.replace(sheet, "");
        return out.replace(
          "</body>",
          `${sheets.join("\n")}\n<script src="/boot.js" data-module="${src}" defer></script>\n</body>`,
        );
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), moduleAfterFirstPaint()],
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
        chunkFileNames: "assets/[name]-[hash].js",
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
