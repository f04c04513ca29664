// Helpers for the workbench in the real window: a data directory whose toolchain counts as set
// up (Debian's Go standing in for the installed one), the terminal's buffer, and real keys.

import fs from "node:fs";
import path from "node:path";
import { eventually } from "../lib/fixtures.mjs";

export const DEBIAN_GOROOT = "/usr/lib/go-1.19";
const TOOLS = ["go", "node", "codex", "gemini", "flyctl", "ko", "claude"];

/** Marks every tool as installed and links Debian's Go where the app looks for its own. */
export function writeFinishedToolchain(dirs) {
  const tools = path.join(dirs.appData, "tools");
  fs.mkdirSync(tools, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(tools, "setup-status.json"), JSON.stringify(Object.fromEntries(TOOLS.map((t) => [t, true])), null, 2));
  fs.symlinkSync(DEBIAN_GOROOT, path.join(tools, "go"));
}

/** Settings for a workbench launch: bash as the terminal's shell, Go never going online. */
export function workbenchEnv(extra = {}) {
  return { SHELL: "/bin/bash", GOPROXY: "off", ...extra };
}

/** The text of the open terminal's buffer (scrollback included), or null without a terminal. */
export async function terminalText(session) {
  const r = await session.run(() => {
    const term = document.querySelector('[data-testid="terminal"]')?.terminal;
    if (!term) return null;
    const buffer = term.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
    return lines.join("\n");
  });
  if (!r.ok) throw new Error(JSON.stringify(r.error));
  return r.value;
}

/** Waits until the terminal's buffer matches `pattern`; returns the buffer. */
export async function waitForTerminal(session, pattern, timeoutMs = 20000) {
  const t0 = Date.now();
  let last = null;
  for (;;) {
    last = await terminalText(session);
    if (last !== null && pattern.test(last)) return last;
    if (Date.now() - t0 > timeoutMs) throw new Error(`terminal never showed ${pattern}; it shows:\n${last}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const KEY = { control: "\uE009", shift: "\uE008", enter: "\uE007" };

/** Types `text` as real key presses into whatever has the focus. */
export async function typeKeys(session, text) {
  const actions = [];
  for (const ch of text) actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
  await session.performActions([{ type: "key", id: "keyboard", actions }]);
}

/** Presses `key` while the `modifiers` are held, then lets go of all of them. */
export async function chord(session, modifiers, key) {
  const actions = [];
  for (const m of modifiers) actions.push({ type: "keyDown", value: m });
  actions.push({ type: "keyDown", value: key }, { type: "keyUp", value: key });
  for (const m of [...modifiers].reverse()) actions.push({ type: "keyUp", value: m });
  await session.performActions([{ type: "key", id: "keyboard", actions }]);
}

/** Sizes the window: 1600×1000 is the maximized window on the test display. */
export async function setWindowSize(session, width, height) {
  const maximized = (await session.run(() => window.__ZORVIK__.invoke("plugin:window|is_maximized", {}))).value;
  const wantMax = width >= 1600;
  if (maximized !== wantMax) await session.run(() => window.__ZORVIK__.invoke("plugin:window|toggle_maximize", {}));
  if (!wantMax) await session.setWindowRect({ width, height });
  const t0 = Date.now();
  for (;;) {
    const r = await session.run(() => [window.innerWidth, window.innerHeight]);
    const [w, h] = r.value;
    if (Math.abs(w - width) <= 2 && Math.abs(h - height) <= 2) return;
    if (Date.now() - t0 > 10000) throw new Error(`window is ${w}×${h}, not ${width}×${height}`);
    if (!wantMax) await session.setWindowRect({ width, height });
    await new Promise((r2) => setTimeout(r2, 100));
  }
}

export const SIZES = [
  [1000, 700],
  [1600, 1000],
];

/** Waits for `fn` to answer something truthy, and answers it; throws naming `what` after `ms`. */
export async function until(what, fn, ms = 10000) {
  const v = await eventually(fn, ms);
  if (!v) throw new Error(`timed out waiting for ${what}`);
  return v;
}
