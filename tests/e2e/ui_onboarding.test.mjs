// The guide for new users in the real window: it appears once the first project exists, steps
// through its four targets, and with "Don't show again" ticked never starts after a restart.
// A screenshot of each step.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, makeDirs, startEnvironment } from "./lib/harness.mjs";
import { realClick } from "./ui_support/cloud.mjs";
import { quitAndStop, screenshotBothThemes, waitForScreen, waitInPage, writeStoredSession } from "./ui_support/screens.mjs";
import { createFirstProject, goProjectEnv, page, removeGoCache, until, writeFinishedToolchain } from "./ui_support/workbench.mjs";
import { SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";

const guideStep = (session) =>
  page(session, () => {
    const guide = document.querySelector("[data-onboarding-guide]");
    if (!guide) return null;
    return {
      target: guide.getAttribute("data-onboarding-guide"),
      title: guide.querySelector("h2").textContent,
      spotlight: guide.querySelector('[data-testid="onboarding-spotlight"]') !== null,
    };
  });

describe("onboarding guide", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env, app;
  const dirs = makeDirs();
  const goCache = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-gocache-"));
  before(async () => {
    env = await startEnvironment();
    writeStoredSession(dirs);
    writeFinishedToolchain(dirs, { onboarded: false });
    app = await env.launch({ env: goProjectEnv(goCache), dirs, keepDirs: true });
  });
  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
    removeGoCache(goCache);
  });

  it("guides a new user through the four targets once, and not again after a restart", async () => {
    let { session } = app;
    await createFirstProject(session, "Guide Demo");
    await waitInPage(session, () => document.querySelector("[data-onboarding-guide]"), 20000);
    // Every target on the page, the preview included, before stepping through.
    await waitInPage(session, () => document.querySelector('[data-onboarding="preview-panel"]'), 90000);

    const seen = [];
    for (let i = 0; i < 4; i++) {
      const step = await guideStep(session);
      seen.push(step);
      // The spotlight has moved onto the target grown by 8 px on every side.
      await waitInPage(session, () => {
        const guide = document.querySelector("[data-onboarding-guide]");
        const spot = guide?.querySelector('[data-testid="onboarding-spotlight"]')?.getBoundingClientRect();
        const target = document.querySelector(`[data-onboarding="${guide?.getAttribute("data-onboarding-guide")}"]`)?.getBoundingClientRect();
        if (!spot || !target) return false;
        const near = (a, b) => Math.abs(a - b) < 1;
        return near(spot.left, target.left - 8) && near(spot.top, target.top - 8) && near(spot.width, target.width + 16) && near(spot.height, target.height + 16);
      });
      await screenshotBothThemes(session, `onboarding-step-${i + 1}`);
      if (i === 3) await realClick(session, '[data-testid="onboarding-dont-show"]');
      await realClick(session, '[data-testid="onboarding-next"]');
    }
    assert.deepEqual(seen, [
      { target: "terminal", title: "AI Terminal", spotlight: true },
      { target: "agent-selector", title: "Agent Selector", spotlight: true },
      { target: "preview-panel", title: "Live Preview", spotlight: true },
      { target: "project-sidebar", title: "Project Sidebar", spotlight: true },
    ]);
    assert.equal(await guideStep(session), null);
    await until("the guide's completion to be saved", async () => (await invoke(session, "load_preferences")).value?.onboarding_completed === true);

    await quitAndStop(app);
    app = await env.launch({ env: goProjectEnv(goCache), dirs, keepDirs: true });
    session = app.session;
    await waitForScreen(session, "main");
    await waitInPage(session, () => document.querySelector('[data-onboarding-decision]:not([data-onboarding-decision="pending"])'), 20000);
    assert.equal(await page(session, () => document.querySelector("[data-screen=main]").getAttribute("data-onboarding-decision")), "completed");
    assert.equal(await guideStep(session), null);
  });
});
