// Sign-in in the real window: the sign-in page handed to the desktop's browser (or the person
// told there is none), by a deep link handed over by a second launch, and by a code pasted into
// the welcome screen, against a fake sign-in service on 127.0.0.1.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { makeDirs, startEnvironment } from "./lib/harness.mjs";
import {
  appEnv,
  clickButton,
  pageText,
  quitAndStop,
  screenshotBothThemes,
  secondLaunch,
  sessionFor,
  startFakeService,
  typeInto,
  waitForScreen,
  waitInPage,
} from "./ui_support/screens.mjs";
import { eventually, fakeOpener, SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";

describe("sign-in", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env;
  let service;

  before(async () => {
    env = await startEnvironment();
    service = await startFakeService({
      codes: {
        "link-code": sessionFor("tok-link", { id: "u-2", name: "Grace Hopper", email: "grace@example.com", image: null }),
        "pasted-code": sessionFor("tok-paste"),
      },
    });
  });
  after(async () => {
    await env?.stop();
    await service?.stop();
  });

  // Setup downloads go nowhere: these tests end at the setup screen, which proves the session.
  const settings = () => appEnv({
    ZORVIK_SERVICE_BASE_URL: service.origin,
    ZORVIK_GO_DOWNLOAD_ORIGIN: "http://127.0.0.1:9",
    ZORVIK_NODE_DOWNLOAD_ORIGIN: "http://127.0.0.1:9",
    ZORVIK_KO_DOWNLOAD_ORIGIN: "http://127.0.0.1:9",
    ZORVIK_FLYCTL_INSTALL_ORIGIN: "http://127.0.0.1:9",
    ZORVIK_CLAUDE_INSTALL_ORIGIN: "http://127.0.0.1:9",
  });

  it("opens the sign-in page in the browser, then signs in from a deep link handed over by a second launch, exchanging the code once", async () => {
    const dirs = makeDirs();
    const opener = fakeOpener(dirs);
    const app = await env.launch({ env: settings(), dirs });
    try {
      await waitForScreen(app.session, "welcome");
      await screenshotBothThemes(app.session, "welcome");
      await clickButton(app.session, "Sign in with Google");
      assert.deepEqual(await eventually(() => opener.opened().length && opener.opened(), 10000), [`${service.origin}/auth/desktop-login`]);
      assert.equal((await app.session.run(() => document.querySelector('[role="alert"]'))).value, null);

      service.hold("link-code");
      const handed = await secondLaunch(env, dirs, ["zorvik://auth/callback?code=link-code"]);
      assert.equal(handed.code, 0, handed.output);
      await waitForScreen(app.session, "loading");
      await screenshotBothThemes(app.session, "loading");
      service.release("link-code");

      await waitForScreen(app.session, "setup");
      // The link reaches the page more than once; the service still sees one exchange.
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(service.exchanges.filter((c) => c === "link-code"), ["link-code"]);
    } finally {
      await quitAndStop(app);
    }
  });

  it("tells the person when no browser is set up, shows the service's refusal of a pasted code, then signs in with a good one", async () => {
    // No handler for web addresses on this desktop.
    const app = await env.launch({ env: settings() });
    try {
      await waitForScreen(app.session, "welcome");
      await clickButton(app.session, "Sign in with Google");
      const told = await waitInPage(app.session, () => document.querySelector('[role="alert"]')?.textContent);
      assert.equal(told, "Failed to open browser: No web browser is set up to open it");
      await screenshotBothThemes(app.session, "welcome-no-browser");
      await clickButton(app.session, "Paste code manually");
      const focused = await typeInto(app.session, "Paste auth code from browser", "  wrong-code  ");
      assert.equal(focused, true, "the code field takes the focus when it opens");
      await screenshotBothThemes(app.session, "welcome-paste");
      await clickButton(app.session, "Connect");

      const error = await waitInPage(app.session, () => document.querySelector('[role="alert"]')?.textContent);
      assert.equal(error, "This code was not accepted: Invalid or expired code. Copy a new code from the browser.");
      assert.equal(service.exchanges.at(-1), "wrong-code", "the code is sent trimmed");
      // The screen came back after loading with the field open and the code still in it.
      assert.equal(await waitInPage(app.session, () => document.querySelector('input[placeholder="Paste auth code from browser"]')?.value), "  wrong-code  ");
      await screenshotBothThemes(app.session, "welcome-error");

      await typeInto(app.session, "Paste auth code from browser", "pasted-code");
      await clickButton(app.session, "Connect");
      await waitForScreen(app.session, "setup");
      assert.equal(service.exchanges.filter((c) => c === "pasted-code").length, 1);
    } finally {
      await quitAndStop(app);
    }
  });
});
