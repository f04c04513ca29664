// Failures in the real window, each shown as itself: a cloud service that cannot be reached is
// not an empty workspace list, a workspace whose slug is no host name opens nothing and hides no
// other workspace, a project list that cannot be read is not "no projects", a deploy link from
// before kinds were recorded is removed only after the form has named what goes where, a
// terminal whose shell cannot start is not a blank pane, and a saved sign-in that cannot be
// read is named by its reason on the welcome screen.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeDirs, saveScreenshot, startEnvironment } from "./lib/harness.mjs";
import { fakeOpener, SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";
import { installDeployTools, realClick, startCloudService, workspace, writeProjects } from "./ui_support/cloud.mjs";
import { pageText, quitAndStop, screenshotBothThemes, waitForScreen, waitInPage } from "./ui_support/screens.mjs";
import { goProjectEnv, setWindowSize, SIZES, waitForTerminal, workbenchDirs, writeFinishedToolchain } from "./ui_support/workbench.mjs";

describe("failures shown as themselves", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env;
  const goCache = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-gocache-"));

  before(async () => {
    env = await startEnvironment();
  });
  after(async () => {
    await env?.stop();
    fs.rmSync(goCache, { recursive: true, force: true });
  });

  async function launch(origin, projects = [{ id: "p-shop", name: "Shop", slug: "shop" }], extraEnv = {}) {
    const dirs = workbenchDirs();
    const tools = installDeployTools(dirs);
    writeProjects(dirs, projects);
    const opener = fakeOpener(dirs);
    const app = await env.launch({
      env: goProjectEnv(goCache, { ZORVIK_SERVICE_BASE_URL: origin, ...extraEnv }),
      dirs,
    });
    await waitForScreen(app.session, "main");
    // The predicate travels as source: the id is written into it.
    const row = `() => document.querySelector('[data-project-id="${projects[0].id}"]')`;
    await waitInPage(app.session, { toString: () => row });
    return { app, opener, tools };
  }

  // Runs `check` on the launched app; a failure keeps a screenshot named `${name}-failure`.
  // The app is quit either way.
  async function checked(app, name, check) {
    try {
      await check(app.session);
    } catch (e) {
      await saveScreenshot(app.session, `${name}-failure`);
      throw e;
    } finally {
      await quitAndStop(app);
    }
  }

  it("an unreachable service shows the unreachable state with Retry, not the empty list", async () => {
    // A port that was just free: nothing listens there.
    const gone = await startCloudService();
    const origin = gone.origin;
    await gone.stop();
    const { app } = await launch(origin);
    await checked(app, "failure-cloud-unreachable", async (session) => {
      const shown = await waitInPage(session, () => document.querySelector('[data-list-error="unreachable"]')?.textContent, 20000);
      assert.match(shown, /Can't reach the zorvik service\. Check your connection\.Retry/);
      assert.ok(!(await pageText(session)).includes("No cloud workspaces yet."));
      await screenshotBothThemes(session, "failure-cloud-unreachable");
    });
  });

  it("a workspace whose slug is no host name opens nothing and hides no other workspace", async () => {
    const service = await startCloudService({
      workspaces: [workspace("ws-evil", "Evil", "started", { slug: "evil.example/#" }), workspace("ws-ok", "Fine", "started", { slug: "fine" })],
    });
    try {
      const { app, opener } = await launch(service.origin);
      await checked(app, "failure-cloud-hostile-slug", async (session) => {
        await waitInPage(session, () => document.querySelectorAll("[data-workspace]").length === 2, 20000);
        assert.equal((await session.run(() => document.querySelector("[data-list-error]"))).value, null);
        // Each row keeps its menu; only the good slug's row offers its address.
        const openItem = async (name) => {
          await realClick(session, "[data-workspace] button", `Actions for ${name}`);
          const item = await waitInPage(session, () => {
            const el = [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.includes("Open in browser"));
            return el ? { disabled: el.hasAttribute("data-disabled"), items: document.querySelectorAll("[role=menuitem]").length } : null;
          });
          await session.performActions([{ type: "key", id: "k", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }]);
          await waitInPage(session, () => document.querySelector("[role=menu]") === null);
          return item;
        };
        assert.deepEqual(await openItem("Evil"), { disabled: true, items: 3 });
        assert.deepEqual(await openItem("Fine"), { disabled: false, items: 3 });
        await screenshotBothThemes(session, "failure-cloud-hostile-slug");
        assert.deepEqual(opener.opened(), []);
      });
    } finally {
      await service.stop();
    }
  });

  it("a project list that cannot be read says so with Retry, not the first-project screen", async () => {
    const dirs = workbenchDirs();
    fs.writeFileSync(path.join(dirs.appData, "projects.json"), "{ not json");
    const app = await env.launch({ env: goProjectEnv(goCache, { ZORVIK_SERVICE_BASE_URL: "http://127.0.0.1:9" }), dirs });
    await checked(app, "failure-projects-unreadable", async (session) => {
      await waitForScreen(session, "main");
      const shown = await waitInPage(session, () => document.querySelector('[data-testid="projects-error"]')?.textContent, 20000);
      assert.match(shown, /^Couldn't load your projects: Failed to parse projects file: .+Retry$/);
      assert.ok(!(await pageText(session)).includes("Create your first project"));
      await screenshotBothThemes(session, "failure-projects-unreadable");
    });
  });

  it("the crash screen is legible in both themes and sizes, and Try Again brings the workbench back", async () => {
    const { app } = await launch("http://127.0.0.1:9");
    await checked(app, "crash-screen", async (session) => {
      // No path of the page is meant to throw while rendering: the screen's error boundary is
      // given an error directly, through the component tree React keeps on its elements.
      const poked = await session.run(() => {
        const el = document.querySelector("[data-screen]");
        const key = Object.keys(el).find((k) => k.startsWith("__reactFiber$"));
        for (let fiber = el[key]; fiber; fiber = fiber.return) {
          const node = fiber.stateNode;
          if (node && typeof node.componentDidCatch === "function") {
            node.setState({ error: new Error("shown by the test") });
            return true;
          }
        }
        return false;
      });
      assert.deepEqual(poked, { ok: true, value: true });
      await waitForScreen(session, "crash");
      for (const [w, h] of SIZES) {
        await setWindowSize(session, w, h);
        await screenshotBothThemes(session, `crash-${w}x${h}`);
      }
      await realClick(session, "[data-screen=crash] button", "Try Again");
      await waitForScreen(session, "main");
    });
  });

  it("a terminal whose shell cannot start says why instead of staying blank", async () => {
    const { app } = await launch("http://127.0.0.1:9", undefined, { SHELL: "/nonexistent/zorvik-shell" });
    await checked(app, "failure-terminal-no-shell", async (session) => {
      await realClick(session, '[data-project-id="p-shop"] button');
      await waitForTerminal(session, /Couldn't open a terminal: Failed to spawn shell: .+/);
      await screenshotBothThemes(session, "failure-terminal-no-shell");
    });
  });

  it("a saved sign-in that cannot be read is named by its reason on the welcome screen", async () => {
    const dirs = makeDirs();
    writeFinishedToolchain(dirs);
    fs.mkdirSync(dirs.appData, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(dirs.appData, "auth.json"), "{ not json", { mode: 0o600 });
    const app = await env.launch({ env: goProjectEnv(goCache, { ZORVIK_SERVICE_BASE_URL: "http://127.0.0.1:9" }), dirs });
    await checked(app, "failure-signin-unreadable", async (session) => {
      await waitForScreen(session, "welcome");
      const shown = await waitInPage(session, () => document.querySelector('[data-screen="welcome"] [role="alert"]')?.textContent);
      assert.equal(shown, "Your saved sign-in could not be read. Sign in again.");
      await screenshotBothThemes(session, "failure-signin-unreadable");
    });
  });

  it("a deploy link of unknown kind is removed only after the form names what goes where", async () => {
    const service = await startCloudService();
    let app;
    try {
      const launched = await launch(service.origin, [{ id: "p-old", name: "Old shop", slug: "old-shop", deployed_slug: "old-shop" }]);
      app = launched.app;
      const { tools } = launched;
      const { session } = app;
      await realClick(session, '[data-project-id="p-old"] button');
      await waitInPage(session, () => document.querySelector('[data-testid="deploy-control"]'), 90000);
      await realClick(session, '[data-testid="deploy-control"] > button');
      await waitInPage(session, () => document.querySelector('[role="dialog"] h3'));
      await realClick(session, '[role="dialog"] button', "Use my own Fly.io account instead");
      await waitInPage(session, () => document.querySelector('[role="dialog"] h3')?.textContent === "Deploy to Fly.io");
      // Not offered as this form's own link: a new name is asked for.
      assert.equal((await session.run(() => [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent === "Deploy to old-shop.fly.dev"))).value, false);
      await realClick(session, '[role="dialog"] button', "Remove old-shop.fly.dev");
      const confirm = await waitInPage(session, () => document.querySelector('[role="group"][aria-label="Confirm removal of old-shop"]')?.textContent);
      assert.match(confirm, /This destroys the Fly\.io app “old-shop” in your own Fly\.io account and unlinks Old shop\./);
      await screenshotBothThemes(session, "failure-deploy-unknown-kind-removal");
      // Nothing was removed before the confirmation.
      assert.ok(!tools.calls().some((c) => c.startsWith("flyctl-apps-destroy")), tools.calls().join("\n"));
      assert.equal(service.count("DELETE /api/workspaces/old-shop"), 0);
    } catch (e) {
      if (app) await saveScreenshot(app.session, "failure-deploy-unknown-kind-failure");
      throw e;
    } finally {
      if (app) await quitAndStop(app);
      await service.stop();
    }
  });
});
