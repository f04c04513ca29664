// The toolchain setup screen in the real window, against a fake toolchain origin: progress up to
// 8 of 8, the main screen afterwards and on the next start, and a failed step with Retry.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import fs from "node:fs";
import { makeDirs, startEnvironment } from "./lib/harness.mjs";
import { startToolchainOrigin } from "./ui_support/toolchain.mjs";
import {
  appEnv,
  clickButton,
  quitAndStop,
  screenshotBothThemes,
  waitForScreen,
  waitInPage,
  writeStoredSession,
} from "./ui_support/screens.mjs";
import { SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";

// Records every change of the setup screen's counter and label, from now on (a mutation
// observer sees each rendered state; timers may be throttled in a window without focus).
function recordProgress(session) {
  return session.run(() => {
    window.__progress = [];
    const note = () => {
      const c = document.querySelector('[data-testid="setup-counter"]')?.textContent;
      const l = document.querySelector('[data-testid="setup-label"]')?.textContent;
      if (!c) return;
      const last = window.__progress[window.__progress.length - 1];
      if (!last || last[0] !== c || last[1] !== l) window.__progress.push([c, l]);
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;
  });
}

// The tips fade in and out on a timer, which a contrast scan may meet half way: without the
// fade a tip is either shown whole or not at all.
function withoutTipFade(session) {
  return waitInPage(session, () => {
    const tip = document.querySelector('[data-testid="setup-tip"]');
    if (tip) tip.style.transition = "none";
    return true;
  });
}

describe("setup", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env;
  before(async () => {
    env = await startEnvironment();
  });
  after(async () => {
    await env?.stop();
  });

  it("shows the run's progress, then the main screen, and the main screen at the next start", async () => {
    // The ko download (a late "Installing tools" step) is held until the page has shown the
    // run there, however slow the machine is to render.
    const origin = await startToolchainOrigin({ held: (url) => url.startsWith("/ko-build/") });
    const dirs = makeDirs();
    writeStoredSession(dirs);
    let app;
    try {
      app = await env.launch({ env: appEnv(origin.env), dirs, keepDirs: true });
      await waitForScreen(app.session, "setup");
      await recordProgress(app.session);
      await waitInPage(app.session, () => document.querySelector('[data-testid="setup-label"]')?.textContent === "Installing tools", 30000);
      await withoutTipFade(app.session);
      await screenshotBothThemes(app.session, "setup");
      origin.release();
      await waitForScreen(app.session, "main", 60000);
      await screenshotBothThemes(app.session, "main");

      const progress = (await app.session.run(() => window.__progress)).value;
      const counters = progress.map(([c]) => Number(c.split("/")[0]));
      assert.deepEqual([...counters].sort((a, b) => a - b), counters, `counter went back: ${JSON.stringify(progress)}`);
      assert.ok(progress.every(([c]) => c.endsWith("/8")), JSON.stringify(progress));
      assert.deepEqual(progress.at(-1), ["8/8", "Done"]);
      // Quick steps may pass between two renders; the held download was seen on its way.
      assert.ok(progress.some(([c, l]) => l === "Installing tools" && c !== "8/8"), JSON.stringify(progress));
      await quitAndStop(app);

      // With the toolchain in place the next start goes from loading straight to the main screen.
      app = await env.launch({ env: appEnv(origin.env), dirs, keepDirs: true });
      const seen = await waitForScreen(app.session, "main");
      assert.ok(!seen.includes("setup"), seen.join(" > "));
      await quitAndStop(app);
      app = null;
    } finally {
      // A failed check leaves the app running: end it, so the next case is not handed over to it.
      await app?.stop().catch(() => {});
      await origin.stop();
      fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  });

  it("shows a failed step's message and runs again on Retry", async () => {
    const probe = await startToolchainOrigin();
    const goArchive = probe.paths.find((p) => p.startsWith("/dl/") && p.endsWith(".tar.gz"));
    await probe.stop();
    const flaky = await startToolchainOrigin({ missing: [goArchive] });
    const dirs = makeDirs();
    writeStoredSession(dirs);
    const app = await env.launch({ env: appEnv(flaky.env), dirs });
    try {
      await waitForScreen(app.session, "setup");
      const error = await waitInPage(app.session, () => document.querySelector('[role="alert"]')?.textContent, 30000);
      // The plain cause first, then the step's own message.
      assert.equal(await waitInPage(app.session, () => document.querySelector('[role="alert"]')?.getAttribute("data-cause")), "unavailable");
      assert.match(error, /^A tool's download server answered with an error\. Try again in a while\.Setup failed: Failed to download .+: HTTP status 404$/);
      assert.ok(await waitInPage(app.session, () => [...document.querySelectorAll("button")].some((b) => b.textContent === "Sign out")));
      await withoutTipFade(app.session);
      await screenshotBothThemes(app.session, "setup-error");

      flaky.restore();
      await clickButton(app.session, "Retry");
      await waitForScreen(app.session, "main", 60000);
    } finally {
      await quitAndStop(app);
      await flaky.stop();
    }
  });
});
