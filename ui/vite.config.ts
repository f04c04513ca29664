/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

// The built page's module script and style sheet follow the loading screen in index.html: in the
// head the style sheet would hold that screen's first paint until it had loaded, and the screen
// needs none of it. The module is fetched as soon as the parser reaches it and waits for that
// paint before it runs (src/after-first-paint.ts).
function scriptsAfterLoadingScreen(): Plugin {
  return {
    name: "scripts-after-loading-screen",
    apply: "build",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const tag = html.match(/<script type="module" crossorigin src="[^"]+"><\/script>/);
        if (!tag) throw new Error("index.html: no module script to move");
        const sheets = html.match(/<link rel="stylesheet"[^>]*>/g) ?? [];
        // No modulepreload: the app scheme's answers are not cached, so the module would be
        // fetched and decoded twice.
        let out = html.replace(tag[0], "");
        for (const sheet of sheets) out = out.replace(sheet, "");
        return out.replace("</body>", `${sheets.join("\n")}\n${tag[0]}\n</body>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), scriptsAfterLoadingScreen()],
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
