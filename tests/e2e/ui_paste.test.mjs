// Pastes into the terminal's bash through real keys and pointer: control characters inside the
// text never reach the shell (an end-of-paste marker would run the rest without Enter), a paste
// of megabytes arrives whole, Ctrl+C stops one that the program does not read, and a middle
// click pastes the primary selection.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, saveScreenshot, startEnvironment } from "./lib/harness.mjs";
import { recordToasts } from "./ui_support/cloud.mjs";
import { quitAndStop, waitForScreen, waitInPage } from "./ui_support/screens.mjs";
import { bashAgentWorkbench, page, terminalText, waitForTerminal, workbenchEnv } from "./ui_support/workbench.mjs";
import { activeAppWindow, clickAt, press, screenPoint, xdotool } from "./ui_support/x11_input.mjs";
import { SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";

const PROMPT = /bash-[\d.]+[$#] $/m;

describe("pasting into the terminal", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env, app, window;
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-paste-"));

  before(async () => {
    env = await startEnvironment();
    const dirs = bashAgentWorkbench({ id: "p-paste", name: "Paste", slug: "paste" }, { linkGo: false });
    app = await env.launch({ env: workbenchEnv(), dirs });
    await waitForScreen(app.session, "main", 30000);
    await waitForTerminal(app.session, PROMPT, 60000);
    window = await activeAppWindow(env.display, dirs);
  });
  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  });

  const focusTerminal = async () => {
    const term = await screenPoint(app.session, env.display, window, '[data-testid="terminal"]');
    clickAt(env.display, term.x, term.y);
    await waitInPage(app.session, () => document.activeElement?.closest('[data-testid="terminal"]'));
  };
  const setClipboard = async (text) =>
    assert.ok((await invoke(app.session, "plugin:clipboard-manager|write_text", { text })).ok);
  // Cancels the line being edited and runs a marker: whatever a paste ran shows before it.
  const settle = async (tag) => {
    press(env.display, "ctrl+c");
    await page(app.session, (line) => { document.querySelector('[data-testid="terminal"]').session.sendText(line); return true; }, `echo ${tag}-$((20+1))\n`);
    return waitForTerminal(app.session, new RegExp(`^${tag}-21$`, "m"));
  };

  it("an end-of-paste marker inside the clipboard's text runs nothing before Enter", async () => {
    await setClipboard("true\x1b[201~; echo hostile-$((40+2))\n");
    await focusTerminal();
    press(env.display, "ctrl+shift+v");
    await waitForTerminal(app.session, /true\[201~; echo hostile-\$\(\(40\+2\)\)/);
    const shown = await settle("after-hostile");
    assert.doesNotMatch(shown, /hostile-42/, "the paste ran a command without Enter");
  });

  it("a 9 MB paste reaches the program whole", async () => {
    const file = path.join(scratch, "pasted");
    const lines = [];
    for (let i = 0; lines.length * 24 < 9 * 1024 * 1024; i++) lines.push(`line ${String(i).padStart(12, "0")} é.`);
    const text = `${lines.join("\n")}\n`;
    const size = Buffer.byteLength(text);
    // The program reads raw, without echo: the pasted line ends come as typed (CR, read as LF).
    await page(app.session, (line) => { document.querySelector('[data-testid="terminal"]').session.sendText(line); return true; },
      `stty -echo -icanon; head -c ${size} > ${file}; stty sane; echo got-$(wc -c < ${file})\n`);
    await setClipboard(text);
    await focusTerminal();
    press(env.display, "ctrl+shift+v");
    await waitForTerminal(app.session, new RegExp(`^got-${size}$`, "m"), 120000);
    assert.ok(fs.readFileSync(file, "utf8") === text, "the pasted text arrived changed");
    await waitForTerminal(app.session, PROMPT);
  });

  it("Ctrl+C during a 20 MB paste into a program that reads nothing interrupts it at once, and the rest is not sent", async (t) => {
    const line = "echo pasted-$((40+2))\n";
    const text = line.repeat(Math.ceil((20 * 1024 * 1024) / line.length));
    // The agent loop's shell ignores interrupts, and what it starts inherits that: undone here.
    await page(app.session, (cmd) => { document.querySelector('[data-testid="terminal"]').session.sendText(cmd); return true; },
      `env --default-signal=INT sh -c 'trap "echo interrupted-\\$((6*7))" INT; echo armed-$((1+1)); sleep 1000'\n`);
    // The trap is set before the paste: until then an interrupt would end sh silently.
    await waitForTerminal(app.session, /^armed-2$/m);
    await setClipboard(text);
    await recordToasts(app.session);
    await focusTerminal();
    press(env.display, "ctrl+shift+v");
    // The terminal echoes what its input holds: the paste has filled it and waits.
    await waitForTerminal(app.session, /^echo pasted-\$\(\(40\+2\)\)$/m, 60000);
    const pressed = Date.now();
    press(env.display, "ctrl+c");
    // A bound well beyond what a loaded machine needs; before, the key waited behind the paste.
    await waitForTerminal(app.session, /interrupted-42$/m, 10000);
    t.diagnostic(`interrupted ${Date.now() - pressed} ms after the key`);
    await waitInPage(app.session, () => window.__toasts.some((t) => t.includes("Paste stopped")));
    await saveScreenshot(app.session, "paste-stopped");
    const shown = await settle("after-stop");
    assert.doesNotMatch(shown, /^pasted-42$/m, "the rest of the paste reached the shell");
  });

  it("a middle click pastes the text selected in the terminal, not the clipboard", async () => {
    await settle("pick-me");
    await setClipboard("from-the-clipboard");
    // The marker's output line, on the screen.
    const at = await page(app.session, () => {
      const el = document.querySelector('[data-testid="terminal"]');
      const term = el.terminal;
      const screen = el.querySelector(".xterm-screen").getBoundingClientRect();
      const buffer = term.buffer.active;
      for (let row = term.rows - 1; row >= 0; row--) {
        const text = buffer.getLine(buffer.viewportY + row)?.translateToString(true) ?? "";
        if (text === "pick-me-21") {
          return { left: screen.left + (screen.width / term.cols) * 3, top: screen.top + (screen.height / term.rows) * (row + 0.5) };
        }
      }
      return null;
    });
    assert.ok(at, "the marker is on the screen");
    const frame = await screenPoint(app.session, env.display, window, "body", { dx: 0, dy: 0 });
    const x = Math.round(frame.x + at.left);
    const y = Math.round(frame.y + at.top);
    // A double click selects the word under the pointer, which fills the primary selection.
    xdotool(env.display, "mousemove", x, y, "click", "--repeat", 2, "--delay", 80, 1);
    await waitInPage(app.session, () => document.querySelector('[data-testid="terminal"]').terminal.getSelection() === "pick-me-21");
    xdotool(env.display, "click", 2);
    const pasted = await waitForTerminal(app.session, /[$#] pick-me-21$/m);
    assert.doesNotMatch(pasted, /from-the-clipboard/);
    press(env.display, "ctrl+u");
  });
});
