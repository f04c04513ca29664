// Start-up in the real window: the first screen of a fresh start, and the quit confirmation,
// which must open on every screen, the loading screen included.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startEnvironment } from "./lib/harness.mjs";
import { requestClose } from "./quit_x11.mjs";
import {
  appEnv,
  appPid,
  clickButton,
  currentScreen,
  quitAndStop,
  screenshotBothThemes,
  sessionFor,
  startFakeService,
  typeInto,
  waitForScreen,
  waitInPage,
  waitUntilGone,
} from "./ui_support/screens.mjs";
import { SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";

const dialogOpen = () => !!document.querySelector('[data-dialog="quit"]');
const dialogClosed = () => !document.querySelector('[data-dialog="quit"]');

describe("start-up", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env;
  let service;
  before(async () => {
    env = await startEnvironment();
    service = await startFakeService({ codes: { "slow-code": sessionFor("tok-slow") } });
  });
  after(async () => {
    await env?.stop();
    await service?.stop();
  });

  it("opens the quit confirmation while loading; Cancel keeps the window, Quit ends the app", async () => {
    const app = await env.launch({ env: appEnv({ ZORVIK_SERVICE_BASE_URL: service.origin }) });
    let ended = false;
    try {
      const seen = await waitForScreen(app.session, "welcome");
      assert.ok(seen.every((s) => s === null || s === "loading" || s === "welcome"), seen.join(" > "));
      assert.equal(await app.session.title(), "zorvik");

      // A code exchange that does not answer keeps the loading screen up.
      service.hold("slow-code");
      await clickButton(app.session, "Paste code manually");
      await typeInto(app.session, "Paste auth code from browser", "slow-code");
      await clickButton(app.session, "Connect");
      await waitForScreen(app.session, "loading");

      // The window manager's close request, as from the title bar's close button.
      const pid = appPid(app.dirs);
      assert.ok(pid, "the app's process");
      assert.equal(await requestClose(env.display, pid), 1);
      await waitInPage(app.session, dialogOpen);
      assert.equal(await currentScreen(app.session), "loading");
      await screenshotBothThemes(app.session, "quit-dialog");
      await clickButton(app.session, "Cancel");
      await waitInPage(app.session, dialogClosed);

      service.release("slow-code");
      await waitForScreen(app.session, "setup");

      await requestClose(env.display, pid);
      await waitInPage(app.session, dialogOpen);
      // The app may end before this script's answer comes back.
      await app.session.run(() => {
        const quit = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Quit");
        setTimeout(() => quit.click(), 0);
        return true;
      }).catch(() => {});
      ended = await waitUntilGone(app);
      assert.ok(ended, "the app is still running after Quit");
    } finally {
      if (ended) await app.stop();
      else await quitAndStop(app);
    }
  });
});
