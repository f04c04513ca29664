// Failures in the real window, each shown as itself: a cloud service that cannot be reached is
// not an empty workspace list, and a workspace whose slug is no host name is refused by the core
// and opens nothing.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { saveScreenshot, startEnvironment } from "./lib/harness.mjs";
import { fakeOpener } from "./lib/fixtures.mjs";
import { startCloudService, workspace, writeProjects } from "./ui_support/cloud.mjs";
import { pageText, quitAndStop, screenshotBothThemes, waitForScreen, waitInPage } from "./ui_support/screens.mjs";
import { goProjectEnv, workbenchDirs } from "./ui_support/workbench.mjs";

describe("failures shown as themselves", { timeout: 200000 }, () => {
  let env;
  const goCache = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-gocache-"));

  before(async () => {
    env = await startEnvironment();
  });
  after(async () => {
    await env?.stop();
    fs.rmSync(goCache, { recursive: true, force: true });
  });

  async function launch(origin) {
    const dirs = workbenchDirs();
    writeProjects(dirs, [{ id: "p-shop", name: "Shop", slug: "shop" }]);
    const opener = fakeOpener(dirs.root);
    const app = await env.launch({
      env: goProjectEnv(goCache, { ZORVIK_SERVICE_BASE_URL: origin, PATH: `${opener.bin}:${process.env.PATH}` }),
      dirs,
    });
    await waitForScreen(app.session, "main");
    await waitInPage(app.session, () => document.querySelector('[data-project-id="p-shop"]'));
    return { app, opener };
  }

  it("an unreachable service shows the unreachable state with Retry, not the empty list", async () => {
    // A port that was just free: nothing listens there.
    const gone = await startCloudService();
    const origin = gone.origin;
    await gone.stop();
    const { app } = await launch(origin);
    try {
      const shown = await waitInPage(app.session, () => document.querySelector('[data-list-error="unreachable"]')?.textContent, 20000);
      assert.match(shown, /Can't reach the zorvik service\. Check your connection\.Retry/);
      assert.ok(!(await pageText(app.session)).includes("No cloud workspaces yet."));
      await screenshotBothThemes(app.session, "failure-cloud-unreachable");
    } catch (e) {
      await saveScreenshot(app.session, "failure-cloud-unreachable-failure");
      throw e;
    } finally {
      await quitAndStop(app);
    }
  });

  it("a workspace whose slug is no host name is refused and opens nothing", async () => {
    const service = await startCloudService({
      workspaces: [workspace("ws-evil", "Evil", "started", { slug: "evil.example/#" }), workspace("ws-ok", "Fine", "started", { slug: "fine" })],
    });
    const { app, opener } = await launch(service.origin);
    try {
      const shown = await waitInPage(app.session, () => document.querySelector('[data-list-error="failed"]')?.textContent, 20000);
      assert.match(shown, /field `slug` is not a DNS label/);
      assert.equal((await app.session.run(() => document.querySelectorAll("[data-workspace]").length)).value, 0);
      assert.ok(!(await pageText(app.session)).includes("evil.example"));
      await screenshotBothThemes(app.session, "failure-cloud-hostile-slug");
      assert.deepEqual(opener.opened(), []);
    } catch (e) {
      await saveScreenshot(app.session, "failure-cloud-hostile-slug-failure");
      throw e;
    } finally {
      await quitAndStop(app);
      await service.stop();
    }
  });
});
