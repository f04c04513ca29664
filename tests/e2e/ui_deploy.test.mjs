// Deploys from the preview toolbar in the real window, against a fake service on 127.0.0.1 and
// fake ko and flyctl at the app's tool locations: a managed site from Running to Success, a
// second deploy refused meanwhile, a blocked job cancelled with its process group, a failed
// one, the removal of the site, and a deploy to the user's own Fly.io account.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, saveScreenshot, startEnvironment } from "./lib/harness.mjs";
import { eventually, fakeOpener, SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";
import {
  atSmallestWindow,
  installDeployTools,
  processGroupMembers,
  realClick,
  recordToasts,
  shownToasts,
  startCloudService,
  writeProjects,
} from "./ui_support/cloud.mjs";
import { quitAndStop, screenshotBothThemes, typeInto, waitForScreen, waitInPage } from "./ui_support/screens.mjs";
import { goProjectEnv, page, typeKeys, workbenchDirs } from "./ui_support/workbench.mjs";
import { activeAppWindow, clickAt, screenPoint } from "./ui_support/x11_input.mjs";

/** Each job row as read: its state in words, start, and time. */
const jobDetails = (session) =>
  page(session, () =>
    [...document.querySelectorAll("[data-job-status]")].map((r) => ({
      status: r.querySelector("[data-testid=job-status]")?.textContent,
      started: r.querySelector("[data-testid=job-started]")?.textContent,
      duration: r.querySelector("[data-testid=job-duration]")?.textContent,
    })));

const DEPLOY_BUTTON = '[data-testid="deploy-control"] > button';
const JOBS_BUTTON = 'button[aria-label="Deploy jobs"]';

/** The job rows of the jobs popover, opened for the look: [status, text]. */
async function jobRows(session) {
  const open = await session.run(() => document.querySelector('ul[aria-label="Deploy jobs"]') !== null);
  if (!open.value) await realClick(session, JOBS_BUTTON);
  await waitInPage(session, () => document.querySelector('ul[aria-label="Deploy jobs"]'));
  const rows = await session.run(() =>
    [...document.querySelectorAll("[data-job-status]")].map((r) => [r.getAttribute("data-job-status"), r.querySelector("[data-testid=job-slug]").textContent]));
  return rows.value;
}

function closePopovers(session) {
  return session.run(() => {
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    return true;
  });
}

/** Waits for the next toast that begins with `text` and gives its whole text. */
function toastWaiter(session) {
  let seen = 0;
  return async (text, timeoutMs = 20000) => {
    const found = await eventually(async () => {
      const toasts = await shownToasts(session);
      const i = toasts.findIndex((t, n) => n >= seen && t.startsWith(text));
      if (i < 0) return null;
      seen = i + 1;
      return toasts[i];
    }, timeoutMs);
    assert.ok(found, `no toast "${text}"; shown: ${JSON.stringify(await shownToasts(session))}`);
    return found;
  };
}

async function openDeployPopover(session) {
  const open = await session.run((sel) => document.querySelector(sel).getAttribute("aria-expanded") === "true", DEPLOY_BUTTON);
  if (!open.value) await realClick(session, DEPLOY_BUTTON);
  await waitInPage(session, () => document.querySelector('[role="dialog"] h3'));
}

describe("deploy from the preview toolbar", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env;
  let service;
  const goCache = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-gocache-"));

  before(async () => {
    env = await startEnvironment();
    service = await startCloudService();
  });
  after(async () => {
    await env?.stop();
    await service?.stop();
    fs.rmSync(goCache, { recursive: true, force: true });
  });

  it("deploys, refuses a second deploy meanwhile, cancels, fails, removes, and deploys to Fly.io", async () => {
    const dirs = workbenchDirs();
    const tools = installDeployTools(dirs);
    const projects = writeProjects(dirs, [{ id: "p-shop", name: "Shop", slug: "shop" }]);
    const opener = fakeOpener(dirs);
    const app = await env.launch({
      env: goProjectEnv(goCache, { ZORVIK_SERVICE_BASE_URL: service.origin }),
      dirs,
    });
    const { session } = app;
    try {
      await waitForScreen(session, "main");
      await recordToasts(session);
      const waitForToast = toastWaiter(session);
      await waitInPage(session, () => document.querySelector('[data-project-id="p-shop"]'));
      await realClick(session, '[data-project-id="p-shop"] button');
      // The deploy control lives in the toolbar of the ready preview: the server must answer.
      await waitInPage(session, () => document.querySelector('[data-testid="deploy-control"]'), 90000);

      // Both forms of the popover, with a typed name and its preview line.
      await openDeployPopover(session);
      await typeInto(session, "shop", "My Shop!!");
      assert.equal(
        await waitInPage(session, () => document.querySelector('[data-testid="deploy-name-preview"]')?.textContent),
        "my-shop.zorvik.site",
      );
      await screenshotBothThemes(session, "deploy-popover-managed");
      await realClick(session, '[role="dialog"] button', "Use my own Fly.io account instead");
      await typeInto(session, "shop", "My App");
      await waitInPage(session, () => document.querySelector('[role="dialog"] h3')?.textContent === "Deploy to Fly.io");
      await screenshotBothThemes(session, "deploy-popover-own");
      await realClick(session, '[role="dialog"] button', "Deploy to zorvik.site instead");
      await typeInto(session, "shop", "My Shop!!");

      // A managed deploy: Running while ko is held, a second deploy refused meanwhile.
      tools.block("ko");
      await realClick(session, '[role="dialog"] button', "Deploy to my-shop.zorvik.site");
      await eventually(() => tools.blocked("ko"), 20000);
      assert.ok(tools.blocked("ko"), "ko started");
      assert.deepEqual(await jobRows(session), [["Running", "my-shop"]]);
      const button = await session.run((sel) => {
        const b = document.querySelector(sel);
        return { text: b.textContent, disabled: b.disabled };
      }, DEPLOY_BUTTON);
      assert.deepEqual(button.value, { text: "Deploying...", disabled: true });
      assert.deepEqual(await invoke(session, "deploy_project", { projectId: "p-shop", slug: "again" }), {
        ok: false,
        error: { type: "ServerError", message: "A deploy is already running for this project" },
      });

      tools.release("ko");
      assert.equal(await waitForToast("Deployed to"), "Deployed to my-shop.zorvik.site");
      assert.deepEqual(await jobRows(session), [["Success", "my-shop"]]);
      assert.equal(service.count("POST /api/workspaces"), 1);
      assert.ok(tools.calls().includes("flyctl-deploy deploy --ha=false --image registry.fly.io/zorvik-my-shop:latest --app zorvik-my-shop"), tools.calls().join("\n"));
      await closePopovers(session);
      await openDeployPopover(session);
      assert.equal(
        await waitInPage(session, () => document.querySelector('ul[aria-label="Deployed Sites"] a')?.textContent),
        "my-shop.zorvik.site",
      );
      assert.equal(projects()[0].deployed_slug, "my-shop");
      await screenshotBothThemes(session, "deploy-popover-deployed");
      // The site's link opens its secure address in the default browser.
      await realClick(session, 'ul[aria-label="Deployed Sites"] a');
      assert.deepEqual(await eventually(() => opener.opened().length && opener.opened(), 10000), ["https://my-shop.zorvik.site/"]);
      await openDeployPopover(session);
      // The own-account form neither lists the managed site nor offers to redeploy or remove it
      // as an app of that name in the user's Fly.io account.
      assert.equal(projects()[0].deployed_kind, "managed");
      await realClick(session, '[role="dialog"] button', "Use my own Fly.io account instead");
      const ownForm = await waitInPage(session, () => document.querySelector('[role="dialog"] h3')?.textContent === "Deploy to Fly.io" &&
        [...document.querySelectorAll('[role="dialog"] button, [role="dialog"] a')].map((b) => b.textContent.trim() || b.getAttribute("aria-label")));
      assert.ok(!ownForm.some((t) => t.includes("my-shop.fly.dev")), JSON.stringify(ownForm));
      assert.equal(await session.run(() => document.querySelector('ul[aria-label="Deployed Sites"]')).then((r) => r.value), null);
      assert.match(await waitInPage(session, () => document.querySelector('[data-testid="deploy-other-link"]')?.textContent), /linked to “my-shop”, a zorvik\.site site/);
      await screenshotBothThemes(session, "deploy-popover-own-other-kind");
      await realClick(session, '[role="dialog"] button', "Deploy to zorvik.site instead");

      // A redeploy whose ko hangs: cancel ends the job and its whole process group.
      tools.clear("ko");
      tools.block("ko");
      await realClick(session, '[role="dialog"] button', "Deploy to my-shop.zorvik.site");
      await eventually(() => tools.blocked("ko"), 20000);
      const { pgid } = tools.blocked("ko");
      assert.ok(processGroupMembers(pgid).length > 0);
      await jobRows(session);
      await realClick(session, '[data-job-status="Running"] button', "Cancel deploy");
      assert.ok(await eventually(async () => {
        const rows = await jobRows(session);
        return rows.length === 2 && rows[1][0] === "Cancelled";
      }, 20000), JSON.stringify(await jobRows(session)));
      assert.deepEqual(await eventually(() => processGroupMembers(pgid).length === 0 && [], 10000), [], `group ${pgid} still has ${processGroupMembers(pgid)}`);
      assert.equal(service.count("GET /api/workspaces/by-slug/my-shop/deploy-token"), 1);

      // A failing flyctl: the job fails with its error as a notice.
      tools.clear("ko");
      tools.failOn("flyctl-deploy");
      await closePopovers(session);
      await openDeployPopover(session);
      await realClick(session, '[role="dialog"] button', "Deploy to my-shop.zorvik.site");
      assert.equal(await waitForToast("Deploy process exited"), "Deploy process exited with code 3:\nflyctl-deploy failed on purpose");
      // Its close button is drawn in the notice's own red, its cross white.
      const close = await page(session, () => {
        const toast = [...document.querySelectorAll("[data-sonner-toast].deploy-notice-error")].at(-1);
        const button = getComputedStyle(toast.querySelector("[data-close-button]"));
        return { background: button.backgroundColor === getComputedStyle(toast).backgroundColor, color: button.color };
      });
      assert.deepEqual(close, { background: true, color: "rgb(255, 255, 255)" });
      await screenshotBothThemes(session, "deploy-notice-failed");
      tools.clear("flyctl-deploy");

      // One more, held, so the list shows every state.
      tools.block("ko");
      await openDeployPopover(session);
      await realClick(session, '[role="dialog"] button', "Deploy to my-shop.zorvik.site");
      await eventually(() => tools.blocked("ko"), 20000);
      assert.deepEqual((await jobRows(session)).map(([s]) => s), ["Success", "Cancelled", "Failed", "Running"]);
      // Opened by the pointer on the screen: each state is named, each row has its start, and
      // a finished job's time stays while the running one's counts on.
      await closePopovers(session);
      await waitInPage(session, () => !document.querySelector('ul[aria-label="Deploy jobs"]'));
      const win = await activeAppWindow(env.display, dirs);
      const at = await screenPoint(session, env.display, win, JOBS_BUTTON);
      clickAt(env.display, at.x, at.y);
      await waitInPage(session, () => document.querySelector('ul[aria-label="Deploy jobs"]'));
      const first = await jobDetails(session);
      assert.deepEqual(first.map((j) => j.status), ["Succeeded", "Cancelled", "Failed", "Running"]);
      for (const j of first) assert.match(j.started ?? "", /^started \d{1,2}:\d{2}:\d{2}/, JSON.stringify(first));
      const later = await eventually(async () => {
        const now = await jobDetails(session);
        return now[3].duration !== first[3].duration && now;
      }, 10000);
      assert.ok(later, `the running job's time never moved: ${JSON.stringify(first)}`);
      assert.deepEqual(later.slice(0, 3).map((j) => j.duration), first.slice(0, 3).map((j) => j.duration));
      await screenshotBothThemes(session, "deploy-jobs");
      await atSmallestWindow(session, () => screenshotBothThemes(session, "deploy-jobs-small"));
      await jobRows(session);
      tools.release("ko");
      await waitForToast("Deployed to");

      // Clear the finished jobs, then remove the site.
      await realClick(session, "button", "Clear finished");
      await waitInPage(session, () => document.querySelectorAll("[data-job-status]").length === 0 || !document.querySelector('ul[aria-label="Deploy jobs"]'));
      await openDeployPopover(session);
      await realClick(session, '[role="dialog"] button', "Remove my-shop.zorvik.site");
      assert.equal(await waitForToast("Removed"), "Removed my-shop.zorvik.site");
      await waitInPage(session, () => !document.querySelector('ul[aria-label="Deployed Sites"]'));
      assert.equal(service.count("DELETE /api/workspaces/ws-new-1"), 1);
      assert.equal(projects()[0].deployed_slug, undefined);

      // To the user's own Fly.io account, not signed in yet: the login runs first.
      await openDeployPopover(session);
      await realClick(session, '[role="dialog"] button', "Use my own Fly.io account instead");
      // The switch hands the focus to the app name field: typed keys land there.
      await typeKeys(session, "My App");
      await realClick(session, '[role="dialog"] button', "Deploy to my-app.fly.dev");
      assert.equal(await waitForToast("Deployed to"), "Deployed to my-app.fly.dev");
      const flyRuns = tools.calls().filter((c) => c.startsWith("flyctl-auth") || c.startsWith("flyctl-apps"));
      assert.deepEqual(flyRuns.slice(0, 3).map((c) => c.split(" ")[0]), ["flyctl-auth-whoami", "flyctl-auth-login", "flyctl-auth-whoami"]);
      assert.equal(projects()[0].deployed_slug, "my-app");
    } catch (e) {
      await saveScreenshot(session, "deploy-failure");
      console.log(JSON.stringify(service.requests.map((r) => r.route)), JSON.stringify(tools.calls()));
      console.log(JSON.stringify(await session.run(() => ({ body: document.body.getAttribute("style"), url: location.href, shown: window.__toasts }))));
      throw e;
    } finally {
      for (const key of ["ko", "flyctl-deploy"]) tools.release(key);
      await quitAndStop(app);
    }
  });
});
