// The workbench window under real keys and pointer moves: F6 shows the focus ring where it
// lands, even after a click; full screen shows one button that leaves it, and F11 or a free
// Escape leave it while the terminal keeps its Escape; no handle squeezes the agent pane
// under forty terminal columns, at either window size.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invoke, saveScreenshot, startEnvironment } from "./lib/harness.mjs";
import { appEnv, quitAndStop, screenshotBothThemes, waitForScreen, waitInPage } from "./ui_support/screens.mjs";
import { bashAgentWorkbench, page, setWindowSize, until, workbenchEnv } from "./ui_support/workbench.mjs";
import { activeAppWindow, clickAt, press, screenPoint, windowGeometry, xdotool } from "./ui_support/x11_input.mjs";
import { SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";

// The focused element's name, whether it matches :focus-visible, and the outline it shows.
const focusStop = (session) => page(session, () => {
  const el = document.activeElement;
  const s = getComputedStyle(el);
  return {
    name: `${el.tagName} ${el.getAttribute("aria-label") ?? el.textContent.trim().slice(0, 30)}`,
    region: el.closest("[data-region]")?.dataset.region ?? null,
    visible: el.matches(":focus-visible"),
    outline: s.outlineStyle,
  };
});

const fullscreen = async (session) => (await invoke(session, "plugin:window|is_fullscreen")).value;
const windowButtons = (session) => page(session, () =>
  [...document.querySelectorAll('[data-testid="window-buttons"] button')].map((b) => b.getAttribute("aria-label")));

describe("the workbench window under real keys and pointer", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env, app, window;

  before(async () => {
    env = await startEnvironment();
    const dirs = bashAgentWorkbench({ id: "p-win", name: "Window", slug: "window" }, { linkGo: false });
    app = await env.launch({ env: appEnv(workbenchEnv()), dirs });
    await waitForScreen(app.session, "main", 30000);
    await waitInPage(app.session, () => Boolean(document.querySelector('[data-testid="terminal"]')?.terminal));
    window = await activeAppWindow(env.display, dirs);
  });
  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
  });

  const clickTerminal = async () => {
    const term = await screenPoint(app.session, env.display, window, '[data-testid="terminal"]');
    clickAt(env.display, term.x, term.y);
    await waitInPage(app.session, () => document.activeElement?.closest('[data-testid="terminal"]'));
  };

  it("F6 after a click shows the focus ring at every region it reaches", async () => {
    const { session } = app;
    // A click on a button, not on a text field (a clicked field shows the ring anyway).
    const row = await screenPoint(session, env.display, window, "li[data-project-id] button");
    clickAt(env.display, row.x, row.y);
    await waitInPage(session, () => document.activeElement?.matches("li[data-project-id] button"));
    const stops = [];
    for (let i = 0; i < 4; i++) {
      press(env.display, "F6");
      await until("the focus to move", async () => {
        const s = await focusStop(session);
        return stops.at(-1)?.name !== s.name ? s : null;
      });
      const stop = await focusStop(session);
      stops.push(stop);
      if (stop.region === "titlebar") await saveScreenshot(session, "window-keys-f6-titlebar");
    }
    // The terminal's input shows its cursor instead of a ring.
    const ringed = stops.filter((s) => s.region !== "agent" || !s.name.startsWith("TEXTAREA"));
    assert.deepEqual(new Set(stops.map((s) => s.region)), new Set(["preview", "titlebar", "sidebar", "agent"]));
    assert.deepEqual(ringed.filter((s) => !s.visible || s.outline !== "solid"), [], JSON.stringify(stops));
  });

  it("full screen shows one button that leaves it; a free Escape and F11 leave it, the terminal keeps its Escape", async () => {
    const { session } = app;
    await setWindowSize(session, 1600, 1000);
    await activeAppWindow(env.display, app.dirs);
    // Maximized, on this display, has the size of full screen: only the window's state tells.
    press(env.display, "F11");
    await until("full screen", () => fullscreen(session));
    await until("the title bar to show only the leave button", async () =>
      JSON.stringify(await windowButtons(session)) === JSON.stringify(["Exit fullscreen"]));
    await screenshotBothThemes(session, "window-keys-fullscreen");
    assert.equal(await page(session, () => document.querySelector("[data-zorvik-drag-region]")), null, "a full-screen window is not dragged");

    // Escape in the terminal is the terminal's program's.
    await clickTerminal();
    await page(session, () => {
      window.__escapes = 0;
      window.addEventListener("keydown", (e) => { if (e.key === "Escape") window.__escapes += 1; }, true);
      return true;
    });
    press(env.display, "Escape");
    await waitInPage(session, () => window.__escapes === 1);
    await page(session, () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
    assert.equal(await fullscreen(session), true, "Escape in the terminal left full screen");

    // On a title-bar button nothing else uses Escape (the agent pane, the preview, the title bar).
    press(env.display, "F6");
    await waitInPage(session, () => document.activeElement?.closest('[data-region="preview"]'));
    press(env.display, "F6");
    await waitInPage(session, () => document.activeElement?.closest('[data-region="titlebar"]'));
    press(env.display, "Escape");
    await until("Escape to leave full screen", async () => (await fullscreen(session)) === false);
    await until("the window buttons back", async () => (await windowButtons(session)).includes("Restore window"));

    press(env.display, "F11");
    await until("full screen again", () => fullscreen(session));
    press(env.display, "F11");
    await until("F11 to leave it", async () => (await fullscreen(session)) === false);
    await until("the window buttons back", async () => (await windowButtons(session)).length === 3);
  });

  // The terminal's columns once it has followed its pane's size: its grid neither overflows the
  // box nor leaves room for one more column beside the scroll bar. A grid still fitted to an
  // earlier size answers null.
  const fittedTerminal = (session) => page(session, () => {
    const box = document.querySelector('[data-testid="terminal"]');
    const term = box.terminal;
    const grid = box.querySelector(".xterm-screen")?.getBoundingClientRect();
    if (!grid || !term.cols) return null;
    const cell = grid.width / term.cols;
    const room = box.getBoundingClientRect().width - (term.options.overviewRuler?.width || 14);
    if (grid.width > room + 0.5 || room - grid.width >= cell) return null;
    return { pane: Math.round(document.querySelector('[data-testid="centre-panel"]').getBoundingClientRect().width), cols: term.cols };
  });

  for (const [width, height] of [[1600, 1000], [1000, 700]]) {
    it(`at ${width} px the agent/preview handle dragged to the far left leaves the terminal forty columns`, async () => {
      const { session } = app;
      await setWindowSize(session, width, height);
      const handle = await screenPoint(session, env.display, window, '[data-testid="preview-handle"]');
      const g = windowGeometry(env.display, window);
      await page(session, () => {
        window.__dragEnded = false;
        window.addEventListener("pointerup", () => { window.__dragEnded = true; }, { capture: true, once: true });
        return true;
      });
      xdotool(env.display, "mousemove", Math.round(handle.x), Math.round(handle.y), "mousedown", 1);
      for (let x = handle.x; x > g.x + 2; x -= 50) xdotool(env.display, "mousemove", Math.round(x), Math.round(handle.y));
      xdotool(env.display, "mousemove", g.x + 2, Math.round(handle.y), "mouseup", 1);
      await waitInPage(session, () => window.__dragEnded);
      const fitted = await until("the terminal to follow its pane's size", () => fittedTerminal(session));
      await screenshotBothThemes(session, `window-keys-agent-min-${width}`);
      assert.ok(fitted.cols >= 40, `the terminal has ${fitted.cols} columns in a ${fitted.pane} px pane`);
    });
  }
});
