// The cloud workspaces sidebar in the real window, against a fake service on 127.0.0.1: the
// list with each machine state, start, stop, delete through the dialog, the empty list, and a
// refresh that runs only while the sidebar is shown. The page's 30-second timer is sped up by
// the test (in the page, before the sidebar is built), so that a few refreshes take a second.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, it } from "node:test";
import { saveScreenshot, startEnvironment } from "./lib/harness.mjs";
import { eventually, fakeOpener, sleep, SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";
import { atSmallestWindow, realClick, recordToasts, shownToasts, startCloudService, workspace, writeProjects } from "./ui_support/cloud.mjs";
import {
  clickButton,
  quitAndStop,
  screenshotBothThemes,
  secondLaunch,
  sessionFor,
  typeInto,
  waitForScreen,
  waitInPage,
} from "./ui_support/screens.mjs";
import { goProjectEnv, workbenchDirs } from "./ui_support/workbench.mjs";

const REFRESH_MS = 30000;
const FAST_MS = 300;
const LIST = "GET /api/workspaces";

const WORKSPACES = [
  workspace("ws-shop", "Shop site", "started", { slug: "shop" }),
  workspace("ws-blog", "Blog", "stopped", { slug: "blog" }),
  workspace("ws-docs", "Docs", "starting", { slug: "docs" }),
  workspace("ws-wiki", "Wiki", "stopping", { slug: "wiki" }),
  workspace("ws-notes", "Notes", "pending", { slug: "notes" }),
  workspace("ws-broken", "Broken", "error", { slug: "broken", errorMessage: "machine crashed" }),
  workspace("ws-old", "Archive", "suspended", { slug: "archive" }),
];

/** Every row of the sidebar: [id, state, has a menu button]. */
async function rows(session) {
  const r = await session.run(() =>
    [...document.querySelectorAll("[data-workspace]")].map((row) => [
      row.getAttribute("data-workspace"),
      row.getAttribute("data-state"),
      row.querySelector("button") !== null,
    ]));
  return r.value;
}

async function menuItems(session, id) {
  // While a menu is open, or still closing, the page takes no pointer input (the menu is
  // modal): a click then would open nothing.
  await waitInPage(session, () => !document.querySelector('[role="menu"]') && getComputedStyle(document.body).pointerEvents !== "none");
  await realClick(session, `[data-workspace="${id}"] button`);
  await waitInPage(session, () => document.querySelector('[role="menuitem"]'));
  return (await session.run(() => [...document.querySelectorAll('[role="menuitem"]')].map((i) => i.textContent.trim()))).value;
}

describe("cloud workspaces sidebar", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env;
  let service;
  const goCache = fs.mkdtempSync("/tmp/zorvik-e2e-gocache-");

  before(async () => {
    env = await startEnvironment();
    service = await startCloudService({
      workspaces: WORKSPACES,
      codes: { "cloud-code": sessionFor("tok-cloud"), "again-code": sessionFor("tok-again") },
    });
  });
  after(async () => {
    await env?.stop();
    await service?.stop();
    fs.rmSync(goCache, { recursive: true, force: true });
  });

  it("lists, starts, stops and deletes workspaces, and refreshes only while it is shown", async () => {
    const dirs = workbenchDirs();
    fs.rmSync(`${dirs.appData}/auth.json`);
    writeProjects(dirs, [{ id: "p-shop", name: "Shop", slug: "shop" }]);
    const opener = fakeOpener(dirs);
    const app = await env.launch({
      env: goProjectEnv(goCache, { ZORVIK_SERVICE_BASE_URL: service.origin }),
      dirs,
    });
    const { session } = app;
    try {
      // Signed out: the sidebar is not there. Speed up its timer, then sign in with a code.
      await waitForScreen(session, "welcome");
      await session.run((slow, fast) => {
        const real = window.setInterval.bind(window);
        window.__intervals = [];
        window.setInterval = (fn, ms, ...rest) => {
          window.__intervals.push(ms);
          return real(fn, ms === slow ? fast : ms, ...rest);
        };
        return true;
      }, REFRESH_MS, FAST_MS);
      assert.equal(service.count(LIST), 0);
      await clickButton(session, "Paste code manually");
      await typeInto(session, "Paste auth code from browser", "cloud-code");
      await clickButton(session, "Connect");
      await waitForScreen(session, "main");
      await recordToasts(session);

      await waitInPage(session, () => document.querySelectorAll("[data-workspace]").length === 7);
      assert.deepEqual(await rows(session), [
        ["ws-shop", "started", true],
        ["ws-blog", "stopped", true],
        ["ws-docs", "starting", false],
        ["ws-wiki", "stopping", false],
        ["ws-notes", "pending", true],
        ["ws-broken", "error", true],
        ["ws-old", "suspended", true],
      ]);
      assert.deepEqual((await session.run(() => window.__intervals)).value.filter((ms) => ms === 30000), [30000]);
      const firstCount = service.count(LIST);
      assert.ok(await eventually(() => service.count(LIST) >= firstCount + 2, 10000), "the list is refreshed");
      await screenshotBothThemes(session, "cloud-sidebar");
      await atSmallestWindow(session, () => screenshotBothThemes(session, "cloud-sidebar-small"));

      // An errored workspace can still be opened in the browser.
      assert.deepEqual(await menuItems(session, "ws-broken"), ["Open in browser", "Delete"]);
      await realClick(session, '[role="menuitem"]', "Open in browser");
      assert.deepEqual(await eventually(() => opener.opened().length && opener.opened(), 10000), ["https://broken.zorvik.site/"]);
      await waitInPage(session, () => !document.querySelector('[role="menu"]'));

      // Start a stopped one: a spinner until the reload after the answer shows it started.
      service.hold("POST /api/workspaces/ws-blog/start");
      assert.deepEqual(await menuItems(session, "ws-blog"), ["Start", "Open in browser", "Delete"]);
      await screenshotBothThemes(session, "cloud-sidebar-menu");
      await realClick(session, '[role="menuitem"]', "Start");
      await waitInPage(session, () => !document.querySelector('[data-workspace="ws-blog"] button'));
      service.release("POST /api/workspaces/ws-blog/start");
      await waitInPage(session, () => document.querySelector('[data-workspace="ws-blog"]')?.getAttribute("data-state") === "started"
        && document.querySelector('[data-workspace="ws-blog"] button'));

      // Stop a started one.
      assert.deepEqual(await menuItems(session, "ws-shop"), ["Stop", "Open in browser", "Delete"]);
      await realClick(session, '[role="menuitem"]', "Stop");
      await waitInPage(session, () => document.querySelector('[data-workspace="ws-shop"]')?.getAttribute("data-state") === "stopped");
      assert.equal(service.count("POST /api/workspaces/ws-shop/stop"), 1);

      // Delete through the dialog.
      await menuItems(session, "ws-broken");
      await realClick(session, '[role="menuitem"]', "Delete");
      const text = await waitInPage(session, () => document.querySelector('[role="alertdialog"]')?.textContent);
      assert.match(text, /Delete workspace\?This will permanently destroy Broken and all its data on zorvik\.site\. This action cannot be undone\./);
      await screenshotBothThemes(session, "cloud-delete-dialog");
      await realClick(session, '[role="alertdialog"] button', "Delete");
      await waitInPage(session, () => !document.querySelector('[role="alertdialog"]') && !document.querySelector('[data-workspace="ws-broken"]'));
      assert.equal(service.count("DELETE /api/workspaces/ws-broken"), 1);
      assert.ok(await eventually(async () => (await shownToasts(session)).includes("Deleted \u2068Broken\u2069")));

      // An empty list, at the next refresh.
      service.state.workspaces = [];
      await waitInPage(session, () => document.body.innerText.includes("No cloud workspaces yet."));
      await screenshotBothThemes(session, "cloud-sidebar-empty");

      // Taken down (the code exchange shows the loading screen): no list request until it is back.
      service.hold("POST /api/auth/desktop/exchange");
      const handed = await secondLaunch(env, dirs, ["zorvik://auth/callback?code=again-code"]);
      assert.equal(handed.code, 0, handed.output);
      await waitForScreen(session, "loading");
      // The absence of a request can only be seen over time: a request sent just before the
      // sidebar went may still land, then several sped-up intervals must pass without one.
      await sleep(FAST_MS * 2);
      const whileHidden = service.count(LIST);
      await sleep(FAST_MS * 6);
      assert.equal(service.count(LIST), whileHidden, "no refresh while the sidebar is gone");
      service.release("POST /api/auth/desktop/exchange");
      await waitForScreen(session, "main");
      assert.ok(await eventually(() => service.count(LIST) > whileHidden, 5000), "loaded again at once");
    } catch (e) {
      await saveScreenshot(session, "cloud-failure");
      throw e;
    } finally {
      await quitAndStop(app);
    }
  });
});
