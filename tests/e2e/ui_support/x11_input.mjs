// Real key presses and pointer moves on the test display, through the X server's input
// (xdotool over XTEST), so they travel the path a user's keyboard and mouse do: the window
// manager, GTK's key handling ahead of the web view, then the page or a frame.

import { execFileSync } from "node:child_process";
import { eventually } from "../lib/fixtures.mjs";
import { windowsOf } from "../quit_x11.mjs";
import { appPid } from "./screens.mjs";

/** Runs xdotool on `display` and answers its output. */
export function xdotool(display, ...args) {
  return execFileSync("xdotool", args.map(String), { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
}

/** Switches the display's keyboard layout (setxkbmap), e.g. "fr" or "us". */
export function setLayout(display, layout) {
  execFileSync("setxkbmap", ["-display", display, layout], { env: { ...process.env, DISPLAY: display } });
}

/** The app window of the launch in `dirs`, raised and given the keyboard. */
export async function activeAppWindow(display, dirs) {
  const window = await eventually(async () => {
    const pid = appPid(dirs);
    return pid ? (await windowsOf(display, pid))[0] : null;
  }, 15000);
  if (!window) throw new Error("the app has no managed window");
  xdotool(display, "windowactivate", "--sync", window);
  return window;
}

/** The window's position and size on the screen. */
export function windowGeometry(display, window) {
  const out = xdotool(display, "getwindowgeometry", "--shell", window);
  const get = (k) => Number(new RegExp(`^${k}=(-?\\d+)`, "m").exec(out)[1]);
  return { x: get("X"), y: get("Y"), width: get("WIDTH"), height: get("HEIGHT") };
}

/**
 * Presses a key combination as xdotool names it ("ctrl+1", "F6", "Return") as a hand does:
 * the keys down in order and up in reverse, the modifiers last (xdotool's own `key` lets go of
 * them first).
 */
export function press(display, keys) {
  const parts = keys.split("+");
  xdotool(display, ...parts.flatMap((k) => ["keydown", k]), ...parts.reverse().flatMap((k) => ["keyup", k]));
}

/** Clicks at a point of the screen. */
export function clickAt(display, x, y) {
  xdotool(display, "mousemove", Math.round(x), Math.round(y), "click", 1);
}

/** The screen point at the centre of a page element (the page fills the window at scale 1). */
export async function screenPoint(session, display, window, selector, { dx = 0.5, dy = 0.5 } = {}) {
  const r = await session.run((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const b = el.getBoundingClientRect();
    return { left: b.left, top: b.top, width: b.width, height: b.height };
  }, selector);
  if (!r.ok || !r.value) throw new Error(`no element ${selector}: ${JSON.stringify(r)}`);
  const g = windowGeometry(display, window);
  return { x: g.x + r.value.left + r.value.width * dx, y: g.y + r.value.top + r.value.height * dy };
}

/**
 * Presses keys in the app of `dirs` as a user's keyboard does. The driver's key actions go
 * straight into the web view, past the window, and so never reach the window's shortcuts.
 */
export async function pressInApp(env, dirs, keys) {
  await activeAppWindow(env.display, dirs);
  press(env.display, keys);
}
