// The title bar in the real window, on the welcome screen (it is on every screen): the shell's
// page script makes the bare strip and the title the window's drag handle and their double
// click toggles maximize, and the close button asks for the quit confirmation.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { retried, SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";
import { invoke, startEnvironment } from "./lib/harness.mjs";
import { appEnv, quitAndStop, waitForScreen, waitInPage } from "./ui_support/screens.mjs";
import { until } from "./ui_support/workbench.mjs";

async function value(promise) {
  const r = await promise;
  if (!r.ok) throw new Error(JSON.stringify(r.error));
  return r.value;
}

const maximized = (session) => value(invoke(session, "plugin:window|is_maximized"));

function pointer(actions) {
  return [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }];
}

// On a busy machine the driver's two clicks can reach the page further apart than the
// double-click time, as two single clicks: the page counts its clicks and double clicks, and a
// pair it did not see as one is sent again once both clicks have arrived (the driver's answer
// can come before the page has handled them), a counted few times. A toggle only ever follows a
// counted double click.
// Each pair goes a few pixels beside the last one, past the double-click distance: at the same
// spot, a pair within the double-click time of the one before continues its click count (a
// triple click), and no double click is seen.
let pairs = 0;
async function doubleClick(session, spot, step = 12) {
  const click = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
  const counts = (clicks) => value(session.run((atLeast) => {
    if (window.__clickCounts === undefined) {
      window.__clickCounts = { clicks: 0, double: 0 };
      window.addEventListener("click", () => { window.__clickCounts.clicks += 1; }, true);
      window.addEventListener("dblclick", () => { window.__clickCounts.double += 1; }, true);
    }
    return new Promise((resolve, reject) => {
      const t0 = Date.now();
      (function poll() {
        if (window.__clickCounts.clicks >= atLeast) return resolve({ ...window.__clickCounts });
        if (Date.now() - t0 > 5000) return reject(new Error("the clicks did not reach the page"));
        setTimeout(poll, 10);
      })();
    });
  }, clicks));
  await retried("a double click the page counted", async () => {
    const before = await counts(0);
    const x = spot.x + (pairs % 4) * step;
    pairs += 1;
    await session.performActions(pointer([{ type: "pointerMove", x, y: spot.y, duration: 0 }, ...click, ...click]));
    await session.releaseActions();
    return (await counts(before.clicks + 2)).double > before.double;
  });
}

// A point of the strip that no child covers, and the centre of the title.
async function spots(session) {
  return value(session.run(() => {
    const bar = document.querySelector('[data-testid="titlebar"]').getBoundingClientRect();
    const title = document.querySelector('[data-testid="titlebar-title"]').getBoundingClientRect();
    const bare = { x: Math.round(bar.left + 120), y: Math.round(bar.top + bar.height / 2) };
    const hit = document.elementFromPoint(bare.x, bare.y);
    return {
      bare,
      bareIsRegion: hit?.hasAttribute("data-zorvik-drag-region") ?? false,
      title: { x: Math.round(title.left + title.width / 2), y: Math.round(title.top + title.height / 2) },
      width: innerWidth,
    };
  }));
}

describe("title bar", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env, app;
  before(async () => {
    env = await startEnvironment();
    app = await env.launch({ env: appEnv() });
  });
  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
  });

  it("toggles maximize by a double click on the bare strip or the title, and closes through the quit confirmation", async () => {
    const { session } = app;
    await waitForScreen(session, "welcome");
    const at = await spots(session);
    assert.ok(at.bareIsRegion, "the strip's bare part carries the drag-region attribute");
    await until("the window to be maximized at start", () => maximized(session));

    await doubleClick(session, at.bare);
    await until("the double click to restore the window", async () => !(await maximized(session)));
    await doubleClick(session, at.bare);
    await until("the second double click to maximize it again", () => maximized(session));
    // The window reports itself maximized before the page is laid out at that size; until then
    // the title's spot may still be the bare strip of the smaller layout.
    await until("the page to take the maximized width", async () => (await value(session.run(() => innerWidth))) === at.width);

    await doubleClick(session, at.title, 4);  // within the title, which is part of the handle
    await until("the double click on the title to restore the window", async () => !(await maximized(session)));

    await value(session.run(() => document.querySelector('button[aria-label="Close window"]').click()));
    await waitInPage(session, () => document.querySelector('[data-dialog="quit"]'));
    await value(session.run(() => [...document.querySelectorAll('[data-dialog="quit"] button')].find((b) => b.textContent.trim() === "Cancel").click()));
    await waitInPage(session, () => !document.querySelector('[data-dialog="quit"]'));
    assert.equal(await waitForScreen(session, "welcome").then((s) => s.at(-1)), "welcome");
  });
});
