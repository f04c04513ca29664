// The window as a desktop user has it, with real keys and pointer moves from the X server:
// the shortcuts work on every screen and whatever has the focus (the preview frame included),
// by the key's meaning on the layout; a restored window resizes from its corner; a paste into
// bash waits for Enter; the sidebar keeps its width under a far drag; F6 leaves the terminal; a
// hidden panel hands its focus to the agent pane; a dialog keeps its field and the keyboard
// through Ctrl+1 and the window's minimize and return; every control the keyboard reaches
// shows the one focus ring, whole.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, retried, SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";
import { invoke, saveScreenshot, startEnvironment } from "./lib/harness.mjs";
import { appEnv, quitAndStop, waitForScreen, waitInPage } from "./ui_support/screens.mjs";
import {
  bashAgentWorkbench,
  goProjectEnv,
  page,
  removeGoCache,
  setWindowSize,
  terminalText,
  until,
  waitForTerminal,
} from "./ui_support/workbench.mjs";
import { activeAppWindow, clickAt, press, screenPoint, setLayout, windowGeometry, xdotool } from "./ui_support/x11_input.mjs";

const quitDialogShown = (session) => page(session, () => document.querySelector('[data-dialog="quit"]') !== null);

// A dialog listens for Escape once it holds the focus and knows it is the top layer: its layer
// renders again for that, with the pointer events its own ("auto"). Escape before then would
// reach the layer under it, or nothing.
const dialogTakesEscape = (session, name) => waitInPage(session, {
  // The predicate travels as source, so the name goes into it.
  toString: () => `() => {
    const d = document.querySelector('[data-dialog="${name}"]');
    return d?.contains(document.activeElement) && d.style.pointerEvents === "auto";
  }`,
});

// The focused element and, once its colours have settled (they transition), whether it shows
// the one focus ring whole: true, or what it shows instead, or what cuts the ring off (the
// window's edge or a clipping box around it).
const ringShown = (session) => page(session, () => new Promise((resolve) => {
  const probe = document.createElement("div");
  probe.style.outlineColor = "var(--focus-ring)";
  document.body.append(probe);
  const ring = `solid 2px ${getComputedStyle(probe).outlineColor}`;
  probe.remove();
  const el = document.activeElement;
  const name = `${el.tagName} ${el.getAttribute("aria-label") ?? el.labels?.[0]?.textContent ?? el.getAttribute("placeholder") ?? el.textContent.trim()}`;
  const cutBy = (s) => {
    const grow = parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth);
    const b = el.getBoundingClientRect();
    const outside = (c, x, y) => (x && (b.left - grow < c.left - 0.5 || b.right + grow > c.right + 0.5)) ||
      (y && (b.top - grow < c.top - 0.5 || b.bottom + grow > c.bottom + 0.5));
    if (outside({ left: 0, top: 0, right: innerWidth, bottom: innerHeight }, true, true)) return "the window's edge";
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const ps = getComputedStyle(p);
      if (outside(p.getBoundingClientRect(), ps.overflowX !== "visible", ps.overflowY !== "visible")) return `${p.tagName}.${p.className}`;
    }
    return null;
  };
  // The transitions first, however long a busy machine takes to run them.
  Promise.all(el.getAnimations().map((a) => a.finished.catch(() => {}))).then(() => {
    const t0 = Date.now();
    (function poll() {
      const s = getComputedStyle(el);
      const shown = `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`;
      if (shown === ring) {
        const cut = cutBy(s);
        return resolve({ name, ring: cut ? `cut off by ${cut}` : true });
      }
      // A ring that never came says where the focus was: a page whose window lost the input
      // focus shows no ring on any control.
      if (Date.now() - t0 > 2000) {
        return resolve({ name, ring: shown, stillActive: document.activeElement === el, pageHasFocus: document.hasFocus() });
      }
      setTimeout(poll, 15);
    })();
  });
}));

async function dismissQuitDialog(session, display) {
  await dialogTakesEscape(session, "quit");
  press(display, "Escape");
  await waitInPage(session, () => !document.querySelector('[data-dialog="quit"]'));
}

describe("keyboard and window on the welcome screen", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env, app;
  before(async () => {
    env = await startEnvironment();
    app = await env.launch({ env: appEnv() });
  });
  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
  });

  it("Ctrl+Q opens the quit dialog, and F11 toggles full screen", async () => {
    const { session } = app;
    await waitForScreen(session, "welcome");
    await activeAppWindow(env.display, app.dirs);
    press(env.display, "ctrl+q");
    await waitInPage(session, () => document.querySelector('[data-dialog="quit"]'));
    await saveScreenshot(session, "keyboard-welcome-quit-dialog");
    await dismissQuitDialog(session, env.display);

    const fullscreen = async () => (await invoke(session, "plugin:window|is_fullscreen")).value;
    press(env.display, "F11");
    await until("full screen", fullscreen);
    press(env.display, "F11");
    await until("full screen left", async () => (await fullscreen()) === false);
  });
});

describe("keyboard and window on the workbench", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env, app, window;
  const goCache = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-gocache-"));

  before(async () => {
    env = await startEnvironment();
    const dirs = bashAgentWorkbench({ id: "p-keys", name: "Keys", slug: "keys" });
    app = await env.launch({ env: goProjectEnv(goCache), dirs });
    await waitForScreen(app.session, "main", 30000);
    await waitInPage(app.session, () => document.querySelector('iframe[title="Preview"]'), 90000);
    window = await activeAppWindow(env.display, dirs);
  });
  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
    removeGoCache(goCache);
  });

  const leftShown = () => page(app.session, () => document.querySelector('[data-testid="left-panel"]') !== null);

  it("Ctrl+1 with the preview frame focused hides the sidebar, and shows it again; Ctrl+2 hands its focus on", async () => {
    const { session } = app;
    const frame = await screenPoint(session, env.display, window, 'iframe[title="Preview"]');
    clickAt(env.display, frame.x, frame.y);
    await waitInPage(session, () => document.activeElement?.tagName === "IFRAME");
    press(env.display, "ctrl+1");
    await until("the sidebar hidden", async () => !(await leftShown()));
    assert.equal(await page(session, () => document.activeElement?.tagName), "IFRAME", "the frame keeps the focus");
    press(env.display, "ctrl+1");
    await until("the sidebar shown", leftShown);
    // Hiding the panel that holds the focus leaves it in the agent pane, not on the page's body.
    press(env.display, "ctrl+2");
    await waitInPage(session, () => !document.querySelector('[data-region="preview"]'));
    assert.equal(await page(session, () => document.activeElement?.closest("[data-region]")?.dataset.region ?? null), "agent");
    press(env.display, "ctrl+2");
    await waitInPage(session, () => document.querySelector('iframe[title="Preview"]'));
  });

  it("F6 from the terminal reaches the preview toolbar", async () => {
    const { session } = app;
    const term = await screenPoint(session, env.display, window, '[data-testid="terminal"]');
    clickAt(env.display, term.x, term.y);
    await waitInPage(session, () => document.activeElement?.closest('[data-testid="terminal"]'));
    press(env.display, "F6");
    const focused = await waitInPage(session, () => {
      const el = document.activeElement;
      return el?.closest('[data-region="preview"]') ? el.getAttribute("aria-label") : null;
    });
    assert.equal(focused, "Desktop preview");
    press(env.display, "shift+F6");
    await waitInPage(session, () => document.activeElement?.closest('[data-region="agent"]'));
  });

  it("a two-line paste into bash runs nothing before Enter, and both lines after it", async () => {
    const { session } = app;
    await waitForTerminal(session, /bash-[\d.]+[$#] $/m, 30000);
    assert.ok((await invoke(session, "plugin:clipboard-manager|write_text", { text: "echo first-$((6*7))\necho second-$((2*3))\n" })).ok);
    const term = await screenPoint(session, env.display, window, '[data-testid="terminal"]');
    clickAt(env.display, term.x, term.y);
    await waitInPage(session, () => document.activeElement?.closest('[data-testid="terminal"]'));
    press(env.display, "ctrl+shift+v");
    // Without bracketed paste the first line's output would be in the buffer before the
    // second line's echo.
    const pasted = await waitForTerminal(session, /echo second-\$\(\(2\*3\)\)/);
    assert.doesNotMatch(pasted, /first-42|second-6/, "a pasted line ran before Enter");
    press(env.display, "Return");
    const ran = await waitForTerminal(session, /^first-42$[\s\S]*^second-6$/m);
    assert.equal(ran.match(/^first-42$/gm).length, 1);
  });

  it("with a French layout Ctrl+A in a text field selects all and Ctrl+Q still quits", async () => {
    const { session } = app;
    await page(session, () => { document.querySelector('[aria-label="New project"]').click(); return true; });
    await waitInPage(session, () => document.activeElement?.getAttribute("placeholder") === "Project name");
    setLayout(env.display, "fr");
    try {
      xdotool(env.display, "type", "azerty");
      await waitInPage(session, () => document.activeElement?.value === "azerty");
      press(env.display, "ctrl+a");
      const selection = await waitInPage(session, () => {
        const f = document.activeElement;
        return f.selectionStart === 0 && f.selectionEnd === f.value.length ? [f.value, f.selectionStart, f.selectionEnd] : null;
      });
      assert.deepEqual(selection, ["azerty", 0, 6]);
      assert.equal(await quitDialogShown(session), false, "Ctrl+A opened the quit dialog");
      press(env.display, "ctrl+q");
      await waitInPage(session, () => document.querySelector('[data-dialog="quit"]'));
      await dismissQuitDialog(session, env.display);
    } finally {
      setLayout(env.display, "us");
    }
    // The quit dialog gives the focus back to the name field, whose dialog Escape then closes.
    await waitInPage(session, () => document.activeElement?.getAttribute("placeholder") === "Project name");
    await dialogTakesEscape(session, "new-project");
    press(env.display, "Escape");
    await waitInPage(session, () => document.activeElement?.getAttribute("placeholder") !== "Project name");
  });

  it("the new-project field keeps its dialog under Ctrl+1 and the keyboard when the window comes back", async () => {
    const { session } = app;
    const field = () => page(session, () => document.querySelector('input[placeholder="Project name"]')?.value ?? null);
    await page(session, () => { document.querySelector('[aria-label="New project"]').click(); return true; });
    await waitInPage(session, () => document.activeElement?.getAttribute("placeholder") === "Project name");
    press(env.display, "ctrl+a");
    xdotool(env.display, "type", "abc");
    await waitInPage(session, () => document.activeElement?.value === "abc");
    // The preferences key travels the same way after it, so once its dialog is up the panel
    // key has been handled.
    press(env.display, "ctrl+1");
    press(env.display, "ctrl+comma");
    await waitInPage(session, () => document.querySelector('[data-dialog="preferences"]'));
    assert.deepEqual([await leftShown(), await field()], [true, "abc"], "the sidebar took its dialog and the name along");
    await dialogTakesEscape(session, "preferences");
    press(env.display, "Escape");
    await waitInPage(session, () => document.activeElement?.getAttribute("placeholder") === "Project name");

    // Minimized and shown again, the window gives the keyboard back to the field, not to the
    // terminal behind the dialog.
    const hasFocus = () => page(session, () => document.hasFocus());
    xdotool(env.display, "windowminimize", "--sync", window);
    await until("the window to lose the keyboard", async () => !(await hasFocus()));
    // The window manager may drop an activation that comes while it is still minimizing.
    await retried("the window to have the keyboard again", async () => {
      try { xdotool(env.display, "windowactivate", window); } catch { return false; }
      return eventually(hasFocus, 5000);
    });
    xdotool(env.display, "type", "de");
    await until("the keys in the name field", async () => (await field()) === "abcde");
    assert.equal(await page(session, () => document.activeElement?.getAttribute("placeholder")), "Project name");
    press(env.display, "ctrl+a");
    press(env.display, "BackSpace");
    await dialogTakesEscape(session, "new-project");
    press(env.display, "Escape");
    await waitInPage(session, () => !document.querySelector('[data-dialog="new-project"]'));
  });

  it("a shortcut's key held on after its Ctrl is let go types nothing, as the key repeats", async () => {
    const { session } = app;
    const field = () => page(session, () => document.querySelector('input[placeholder="Project name"]')?.value ?? null);
    await page(session, () => { document.querySelector('[aria-label="New project"]').click(); return true; });
    await waitInPage(session, () => document.activeElement?.getAttribute("placeholder") === "Project name");
    // Ctrl goes up first and the key repeats: a press of a key that is down is what the X
    // server's auto-repeat delivers, and what a busy machine makes of a chord whose key is
    // let go late. Only the chord's first press is the shortcut (which leaves the panels alone
    // while a dialog is open).
    xdotool(env.display, "keydown", "ctrl+2");
    xdotool(env.display, "keyup", "ctrl");
    xdotool(env.display, "keydown", "2");
    xdotool(env.display, "keyup", "2");
    xdotool(env.display, "type", "z");
    await until("the key after the chord in the name field", async () => (await field())?.endsWith("z"));
    assert.equal(await field(), "z", "the shortcut's key reached the page");
    press(env.display, "ctrl+a");
    press(env.display, "BackSpace");
    await waitInPage(session, () => document.activeElement?.value === "");
    await dialogTakesEscape(session, "new-project");
    press(env.display, "Escape");
    await waitInPage(session, () => !document.querySelector('[data-dialog="new-project"]'));
  });

  it("every control the keyboard reaches shows the one focus ring, whole", async () => {
    const { session } = app;
    const stops = [];
    const stop = async () => {
      const shown = await ringShown(session);
      stops.push(shown);
      return shown.name;
    };
    // The key reaches the page some time after xdotool sends it: a stop read before then would
    // be the control the focus is about to leave.
    // A Tab the focus never left on says which keys the page saw, and who had the X focus.
    await page(session, () => {
      window.addEventListener("keydown", (e) => window.__keysSeen?.push(`${e.key} on ${e.target.tagName}${e.defaultPrevented ? ", taken" : ""}`), true);
      return true;
    });
    const tab = async () => {
      await page(session, () => { window.__keysSeen = []; document.activeElement?.setAttribute("data-tab-from", ""); return true; });
      press(env.display, "Tab");
      await waitInPage(session, () => document.activeElement?.hasAttribute("data-tab-from") === false).catch(async (e) => {
        const seen = await page(session, () => ({ keys: window.__keysSeen, pageHasFocus: document.hasFocus(), on: document.activeElement?.outerHTML.slice(0, 200) }));
        throw new Error(`${e.message}: ${JSON.stringify(seen)}, X focus on ${xdotool(env.display, "getwindowfocus").trim()}, app window ${window}`);
      });
      await page(session, () => { document.querySelector("[data-tab-from]")?.removeAttribute("data-tab-from"); return true; });
    };
    // Tab from the start of the title bar to the terminal, whose Tab keys are the shell's.
    await page(session, () => { document.activeElement?.blur(); return true; });
    for (let i = 0; i < 40; i++) {
      await tab();
      if (await page(session, () => document.activeElement?.closest('[data-testid="terminal"]') !== null)) break;
      await stop();
    }
    // The preview toolbar, up to its frame.
    press(env.display, "F6");
    for (let i = 0; i < 10 && (await stop()) !== "IFRAME "; i++) await tab();
    stops.pop();
    // The application menu's first two entries (submenus), then the preferences' panels and
    // the appearance panel's lists.
    press(env.display, "F6");
    await waitInPage(session, () => document.activeElement?.dataset.testid === "app-menu");
    press(env.display, "Return");
    await waitInPage(session, () => document.activeElement?.getAttribute("role") === "menuitem");
    await stop();
    press(env.display, "Down");
    await stop();
    await saveScreenshot(session, "keyboard-focus-ring-menu");
    press(env.display, "Escape");
    await waitInPage(session, () => document.activeElement?.dataset.testid === "app-menu");
    press(env.display, "ctrl+comma");
    await waitInPage(session, () => document.querySelector('[data-dialog="preferences"]')?.contains(document.activeElement));
    await stop();
    await tab();
    await stop();
    press(env.display, "Return");
    for (let i = 0; i < 3; i++) {
      await tab();
      await stop();
    }
    await saveScreenshot(session, "keyboard-focus-ring-preferences");
    await dialogTakesEscape(session, "preferences");
    press(env.display, "Escape");
    await waitInPage(session, () => !document.querySelector('[data-dialog="preferences"]'));
    // The chat box, in the centre pane's chat.
    await page(session, () => { document.querySelector('[aria-label="Chat"]').click(); return true; });
    await waitInPage(session, () => {
      const box = document.querySelector('textarea[placeholder="Send a message..."]');
      box?.focus();
      return document.activeElement === box;
    });
    await stop();
    await saveScreenshot(session, "keyboard-focus-ring-chat");

    const names = stops.map((s) => s.name);
    for (const name of ["BUTTON zorvik", "BUTTON New project", "BUTTON Desktop preview", "BUTTON Open in browser", "DIV Edit", "BUTTON Appearance", "SELECT Color Theme", "TEXTAREA Send a message..."]) {
      assert.ok(names.includes(name), `${name} was not reached: ${names.join(", ")}`);
    }
    assert.deepEqual(stops.filter((s) => s.ring !== true), [], `the stops: ${names.join(", ")}`);
  });

  it("dragging the agent/preview handle to the far left keeps the sidebar's heading whole", async () => {
    const { session } = app;
    const handle = await screenPoint(session, env.display, window, '[data-testid="preview-handle"]');
    const g = windowGeometry(env.display, window);
    xdotool(env.display, "mousemove", Math.round(handle.x), Math.round(handle.y), "mousedown", 1);
    for (let x = handle.x; x > g.x + 2; x -= 50) xdotool(env.display, "mousemove", Math.round(x), Math.round(handle.y));
    xdotool(env.display, "mousemove", g.x + 2, Math.round(handle.y), "mouseup", 1);
    const sidebar = await page(session, () => {
      const heading = [...document.querySelectorAll("h2")].find((h) => h.textContent === "Projects");
      const name = document.querySelector("li[data-project-id] button > span");
      return {
        width: document.querySelector('[data-testid="left-panel"]').getBoundingClientRect().width,
        headingCut: heading.scrollWidth > heading.clientWidth || heading.getBoundingClientRect().right > heading.parentElement.getBoundingClientRect().right,
        nameCut: name.scrollWidth > name.clientWidth,
      };
    });
    await saveScreenshot(session, "keyboard-far-left-drag");
    assert.ok(sidebar.width >= 199, `the sidebar is ${sidebar.width}px wide`);
    assert.deepEqual([sidebar.headingCut, sidebar.nameCut], [false, false]);
  });

  it("a maximized window's corner is the page's; a restored window grows from its corner drag", async () => {
    const { session } = app;
    const size = () => page(session, () => [window.innerWidth, window.innerHeight]);
    // Maximized (as at every start), a press in a corner reaches the page and resizes nothing
    // (the bottom left: the bottom right is the preview frame's).
    await setWindowSize(session, 1600, 1000);
    await page(session, () => {
      window.__cornerPress = null;
      window.addEventListener("mousedown", (e) => { window.__cornerPress = [e.clientX, e.clientY]; }, { once: true, capture: true });
      return true;
    });
    const m = windowGeometry(env.display, window);
    xdotool(env.display, "mousemove", m.x + 1, m.y + m.height - 2, "mousedown", 1);
    const pressed = await until("the page to get the press", () => page(session, () => window.__cornerPress));
    xdotool(env.display, "mousemove", m.x + 200, m.y + m.height - 150, "mouseup", 1);
    assert.deepEqual(pressed.map(Math.round), [1, m.height - 2]);
    assert.deepEqual(await size(), [1600, 1000]);

    await setWindowSize(session, 1000, 700);
    const g = windowGeometry(env.display, window);
    const corner = { x: g.x + g.width - 2, y: g.y + g.height - 2 };
    xdotool(env.display, "mousemove", corner.x, corner.y, "mousedown", 1);
    // The window manager takes the pointer once it has the resize request: keep moving until
    // the window follows.
    let step = 0;
    const grown = await until("the window to grow", async () => {
      step = Math.min(step + 1, 15);
      xdotool(env.display, "mousemove", corner.x + step * 10, corner.y + step * 6);
      const [w, h] = await size();
      return w >= 1100 && h >= 760 ? [w, h] : null;
    }, 15000);
    xdotool(env.display, "mouseup", 1);
    assert.ok(grown[0] > 1000 && grown[1] > 700, `the window is ${grown}`);
    await saveScreenshot(session, "keyboard-window-resized");
  });

});
