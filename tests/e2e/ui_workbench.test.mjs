// The workbench in the real window: the first project from the first-project screen, its
// terminal with a real shell, copy and paste, the panel shortcut, the dev server started and
// stopped from the row, and deleting the project again. Screenshots at two window sizes.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";
import { invoke, makeDirs, startEnvironment } from "./lib/harness.mjs";
import { alive } from "./quit_support.mjs";
import { pressInApp, xdotool } from "./ui_support/x11_input.mjs";
import { appEnv, clickButton, quitAndStop, screenshotBothThemes, typeInto, waitForScreen, waitInPage, writeStoredSession } from "./ui_support/screens.mjs";
import {
  chord,
  click,
  page,
  KEY,
  OFFLINE_ORIGINS,
  setWindowSize,
  SIZES,
  terminalText,
  typeKeys,
  until,
  waitForTerminal,
  workbenchEnv,
  writeFinishedToolchain,
} from "./ui_support/workbench.mjs";

// The panels' widths at each window size, as first seen: a maximize and restore must bring back
// the same layout, however often it happens, and the projects panel keeps its 200 px.
const panelWidths = new Map();

async function panelsSettled(session, label, width) {
  const near = (a, b) => Math.abs(a - b) <= 1;
  let widths;
  const settled = await eventually(async () => {
    widths = await page(session, () =>
      ["left-panel", "centre-panel", "right-panel"].map((id) => document.querySelector(`[data-testid="${id}"]`)?.getBoundingClientRect().width ?? null));
    const first = panelWidths.get(width);
    return widths[0] === null || (near(widths[0], 200) && (!first || first.every((w, i) => near(widths[i], w))));
  });
  assert.ok(settled, `${label}: panel widths ${widths}, first seen ${panelWidths.get(width)}`);
  if (widths[0] !== null && !panelWidths.has(width)) panelWidths.set(width, widths);
}

async function shotsAtBothSizes(session, name, prepare = async () => {}) {
  for (const [w, h] of SIZES) {
    await setWindowSize(session, w, h);
    await prepare();
    await panelsSettled(session, `${name} at ${w}x${h}`, w);
    await screenshotBothThemes(session, `${name}-${w}x${h}`);
  }
}

function httpStatus(port) {
  return new Promise((resolve) => {
    const req = http.get({ host: "127.0.0.1", port, path: "/", timeout: 2000 }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", () => resolve(null));
    req.on("timeout", () => req.destroy());
  });
}

async function listedProject(session) {
  const r = await invoke(session, "list_projects");
  assert.ok(r.ok, JSON.stringify(r));
  return r.value[0];
}

describe("workbench", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env, app, dirs;
  before(async () => {
    env = await startEnvironment();
    dirs = makeDirs();
    writeStoredSession(dirs);
    writeFinishedToolchain(dirs);
    // One agent installed where the setup puts it: the notice offers it, and no other.
    const npmBin = path.join(dirs.appData, "tools", "npm-global", "bin");
    fs.mkdirSync(npmBin, { recursive: true });
    fs.writeFileSync(path.join(npmBin, "codex"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
    app = await env.launch({ env: appEnv(workbenchEnv(OFFLINE_ORIGINS)), dirs });
  });
  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
  });

  it("creates, runs, uses and deletes the first project", async () => {
    const { session } = app;
    await waitForScreen(session, "main");
    await waitInPage(session, () => document.querySelector('[data-testid="first-project"]'));
    await shotsAtBothSizes(session, "first-project");

    // First project: the agent, then the name.
    await click(session, '[data-agent="claude"]');
    assert.ok(await typeInto(session, "My awesome project", "Shop"), "the name field has the focus");
    await page(session, () => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Create Project").click());
    const projectId = await waitInPage(session, () => document.querySelector("[data-project-id]")?.getAttribute("data-project-id"), 60000);
    const project = await listedProject(session);
    assert.equal(project.id, projectId);
    assert.equal(project.name, "Shop");
    assert.ok(fs.statSync(project.path).isDirectory());
    assert.equal(path.dirname(project.path), path.join(dirs.appData, "projects"));

    // Its terminal runs a real shell; the agent is not installed, so the loop gives up at once
    // and says what is missing, with the ways on: the agents the shell finds, and the keyboard
    // on the choice that changes nothing.
    const notice = () => waitInPage(session, () => {
      const panel = document.querySelector('[data-testid="agent-stopped"]');
      // The choices take the keyboard once the panel is drawn.
      const focused = document.activeElement;
      return panel && !focused?.closest('[data-testid="terminal"]') && { status: panel.dataset.status, title: panel.querySelector("h2").textContent, buttons: [...panel.querySelectorAll("button")].map((b) => b.textContent.trim()), focused: focused?.textContent.trim() };
    }, 30000);
    const stopped = { status: "127", title: "claude was not found", buttons: ["Run setup again", "Use ChatGPT", "Open a plain shell"], focused: "Open a plain shell" };
    assert.deepEqual(await notice(), stopped);
    const missing = await waitForTerminal(session, /claude: command not found/);
    assert.ok(!missing.includes("Restarting in 2s..."), missing);
    for (const [w, h] of SIZES) {
      await setWindowSize(session, w, h);
      await screenshotBothThemes(session, `agent-missing-${w}x${h}`);
    }

    // The setup again, offline: it keeps the tools that are there, fails at the first one that
    // is gone, and leads back to the projects.
    await clickButton(session, "Run setup again");
    await waitForScreen(session, "setup");
    assert.equal(await waitInPage(session, () => document.querySelector('[role="alert"]')?.getAttribute("data-cause"), 30000), "offline");
    await waitInPage(session, () => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Back to projects"));
    await screenshotBothThemes(session, "setup-error-back-to-projects");
    const record = JSON.parse(fs.readFileSync(path.join(dirs.appData, "tools", "setup-status.json"), "utf8"));
    assert.deepEqual(Object.keys(record).sort(), ["codex", "go"]);
    await clickButton(session, "Back to projects");
    await waitForScreen(session, "main");
    assert.deepEqual(await notice(), stopped);

    // An agent that starts and then holds the terminal, so nothing the shell prints can land
    // inside the typed echo below. Enter on the notice opens the plain shell, which takes keys
    // typed on the keyboard again.
    const bin = path.join(dirs.home, ".local", "bin");
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, "claude"), "#!/bin/sh\necho 'agent stand-in holds the terminal'\nexec sleep 600\n", { mode: 0o755 });
    await pressInApp(env, dirs, "Return");
    await waitInPage(session, () => !document.querySelector('[data-testid="agent-stopped"]') &&
      document.querySelector('[data-testid="terminal"]').contains(document.activeElement));
    xdotool(env.display, "type", "--delay", "0", "claude");
    xdotool(env.display, "key", "Return");
    await waitForTerminal(session, /agent stand-in holds the terminal/, 30000);

    // Typed keys reach the terminal and its echo comes back into the terminal's buffer.
    await page(session, () => document.querySelector('[data-testid="terminal"] textarea').focus());
    await typeKeys(session, "echo typed-through-the-window");
    await waitForTerminal(session, /echo typed-through-the-window/);

    // Ctrl+Shift+C copies the terminal's selection; Ctrl+Shift+V pastes as one write.
    await page(session, () => document.querySelector('[data-testid="terminal"]').terminal.selectAll());
    const selection = await page(session, () => document.querySelector('[data-testid="terminal"]').terminal.getSelection());
    await chord(session, [KEY.control, KEY.shift], "c");
    const copied = await until("the copy", async () => {
      const r = await invoke(session, "plugin:clipboard-manager|read_text");
      return r.ok && r.value.includes("typed-through-the-window") ? r.value : null;
    }, 10000);
    assert.equal(copied.trimEnd(), selection.trimEnd());
    assert.ok((await invoke(session, "plugin:clipboard-manager|write_text", { text: "pasted-one\npasted-two\n" })).ok);
    await chord(session, [KEY.control, KEY.shift], "v");
    const afterPaste = await waitForTerminal(session, /pasted-one[\s\S]*pasted-two/);
    assert.doesNotMatch(afterPaste, /\^V/, "Ctrl+Shift+V must not reach the shell as a key");
    assert.equal(afterPaste.match(/pasted-two/g).length, 1, "pasted once, not also by the page's own paste");

    // Ctrl+1 with the terminal focused hides the projects panel, the centre widens, Ctrl+1 shows it.
    const centreWidth = () => page(session, () => document.querySelector('[data-testid="centre-panel"]').getBoundingClientRect().width);
    const before = await centreWidth();
    await pressInApp(env, dirs, "ctrl+1");
    await waitInPage(session, () => !document.querySelector('[data-testid="left-panel"]'));
    assert.ok((await centreWidth()) > before);
    await pressInApp(env, dirs, "ctrl+1");
    await waitInPage(session, () => document.querySelector('[data-testid="left-panel"]'));

    // The dev server: started by the activation, stopped and started again from the row.
    const row = `[data-project-id="${projectId}"]`;
    await waitInPage(session, () => document.querySelector('[data-server="running"]'), 30000);
    const first = await listedProject(session);
    assert.ok(first.go_server_pid && alive(first.go_server_pid), JSON.stringify(first));
    await until("the server to answer", async () => (await httpStatus(first.port)) !== null, 120000);
    await click(session, `${row} button[aria-label="Stop server"]`);
    await waitInPage(session, () => document.querySelector('[data-server="stopped"] button[aria-label="Start server"]'), 30000);
    await until("the server to end", async () => !alive(first.go_server_pid) && (await httpStatus(first.port)) === null, 30000);
    await click(session, `${row} button[aria-label="Start server"]`);
    await waitInPage(session, () => document.querySelector('[data-server="running"]'), 30000);
    const second = await listedProject(session);
    assert.ok(second.go_server_pid && second.go_server_pid !== first.go_server_pid && alive(second.go_server_pid));
    await until("the restarted server to answer", async () => (await httpStatus(second.port)) !== null, 120000);

    await shotsAtBothSizes(session, "workbench", () => waitForTerminal(session, /pasted-two/));
    await click(session, 'button[aria-label="New project"]');
    await waitInPage(session, () => document.querySelector('[data-dialog="new-project"]'));
    await shotsAtBothSizes(session, "new-project-dialog");
    await page(session, () => document.querySelector('[data-dialog="new-project"]') && [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Cancel").click());
    await waitInPage(session, () => !document.querySelector('[data-dialog="new-project"]'));

    // Delete: the dialog, then the directory, the row and the server go, and the first screen is back.
    await click(session, `${row} button[aria-label="Delete project"]`);
    await waitInPage(session, () => document.querySelector('[data-dialog="delete-project"]'));
    assert.match(await page(session, () => document.querySelector('[data-dialog="delete-project"]').textContent), /permanently delete Shop and all its files/);
    await shotsAtBothSizes(session, "delete-project-dialog");
    await page(session, () => [...document.querySelectorAll('[data-dialog="delete-project"] button')].find((b) => b.textContent.trim() === "Delete").click());
    await waitInPage(session, () => document.querySelector('[data-testid="first-project"]'), 30000);
    assert.equal(await page(session, () => document.querySelectorAll("[data-project-id]").length), 0);
    assert.equal(fs.existsSync(project.path), false);
    await until("the server to end with its project", async () => !alive(second.go_server_pid), 30000);
    assert.equal(await terminalText(session), null);
  });
});
