// The preview pane in the real window, with a project made from the real template and run by
// Debian's Go: the page shows up once the server answers, reloads by itself after a restart,
// the phone view is 375 px wide, export writes the project's ZIP, and the real preview frame
// reaches no command or facility.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, startEnvironment } from "./lib/harness.mjs";
import { quitAndStop, screenshotBothThemes, waitInPage } from "./ui_support/screens.mjs";
import { createFirstProject, goProjectEnv, removeGoCache, setWindowSize, SIZES, until, workbenchDirs } from "./ui_support/workbench.mjs";
import { activeAppWindow, clickAt, screenPoint } from "./ui_support/x11_input.mjs";
import { SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";

const PROJECT = "Preview Shop";
const SLUG = "preview-shop";

async function ok(promise) {
  const r = await promise;
  if (!r.ok) throw new Error(`page script failed: ${JSON.stringify(r.error)}`);
  return r.value;
}

/** Runs `fn` inside the preview frame (WebDriver's frame context), then returns to the top. */
async function inFrame(session, fn, ...args) {
  const frame = await session.findCss('iframe[title="Preview"]');
  await session.switchToFrame(frame);
  try {
    return await session.run(fn, ...args);
  } finally {
    await session.switchToTop();
  }
}

/** Waits until the preview frame's document satisfies `fn` (run inside it). */
async function waitInFrame(session, fn, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await inFrame(session, fn);
      if (last.ok && last.value) return last.value;
    } catch (e) {
      last = String(e);  // the frame is being replaced
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`preview frame never matched: ${JSON.stringify(last)}`);
}

const clickLabel = (session, label) => ok(session.run((l) => {
  const el = document.querySelector(`[aria-label="${l}"]`);
  if (!el) throw new Error(`no control "${l}"`);
  el.click();
  return true;
}, label));

// Selecting the project that is already active starts its server again.
const selectProject = (session, id) => ok(session.run((pid) => {
  document.querySelector(`li[data-project-id="${pid}"] > button`).click();
  return true;
}, id));

describe("preview pane", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env;
  let app;
  let project;
  const goCache = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-gocache-"));

  before(async () => {
    env = await startEnvironment();
    app = await env.launch({ env: goProjectEnv(goCache), dirs: workbenchDirs() });
    project = await createFirstProject(app.session, PROJECT);
    await waitInPage(app.session, () => document.querySelector("[data-testid=preview-starting], [data-testid=preview-ready]"), 30000);
  });

  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
    removeGoCache(goCache);
  });

  it("shows the template's page once the server answers, in the sandboxed frame", async () => {
    await waitInPage(app.session, () => document.querySelector("[data-testid=preview-ready] iframe"), 60000);
    const frame = await ok(app.session.run(() => {
      const f = document.querySelector('iframe[title="Preview"]');
      return { src: f.getAttribute("src"), sandbox: f.getAttribute("sandbox"), address: document.querySelector("[data-testid=preview-address]").textContent };
    }));
    assert.deepEqual(frame, {
      src: `http://localhost:${project.port}`,
      sandbox: "allow-scripts allow-same-origin allow-forms allow-popups",
      address: `localhost:${project.port}`,
    });
    const heading = await waitInFrame(app.session, () => document.querySelector("h1")?.textContent);
    assert.equal(heading, "Your new Go app");
    await screenshotBothThemes(app.session, "preview-ready");
  });

  it("the real preview frame gets no answer from the bridge and changes nothing", async () => {
    const before = await invoke(app.session, "list_projects");
    const probe = await inFrame(app.session, async () => {
      const r = { shim: typeof window.__ZORVIK__ };
      try { r.parentShim = typeof window.parent.__ZORVIK__; } catch { r.parentShim = "blocked"; }
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvik;
      r.handler = !!h;
      const call = (cmd, args) => JSON.stringify({ cmd, args });
      const forged = "0".repeat(64);
      const messages = [
        call("list_projects", {}),
        forged + call("create_project", { name: "From the frame", template: "codex" }),
        forged + call("export_project", { id: "x", savePath: "/tmp/frame.zip" }),
        call("plugin:dialog|save", {}),
        forged + call("plugin:opener|open_url", { url: "https://example.com" }),
        forged + call("plugin:dialog|automation_answer", { path: "/tmp/frame.zip" }),
      ];
      const settle = (p) => Promise.race([
        p.then((v) => ({ resolved: v ?? null }), (e) => ({ rejected: String(e) })),
        new Promise((res) => setTimeout(() => res({ pending: true }), 1500)),
      ]);
      r.answers = h ? await Promise.all(messages.map((m) => {
        try { return settle(h.postMessage(m)); } catch (e) { return { threw: String(e) }; }
      })) : [];
      return r;
    });
    assert.equal(probe.ok, true, JSON.stringify(probe));
    const r = probe.value;
    assert.equal(r.shim, "undefined");
    assert.equal(r.parentShim, "blocked");
    assert.equal(r.handler, true, "the frame should see the message handler, or this test proves nothing");
    for (const answer of r.answers) {
      assert.ok(answer.pending || answer.resolved === null, `the bridge answered the frame: ${JSON.stringify(answer)}`);
    }
    assert.deepEqual(await invoke(app.session, "list_projects"), before);
  });

  it("the phone view shows the page 375 px wide, and desktop comes back at full width", async () => {
    await clickLabel(app.session, "Mobile preview");
    await waitInPage(app.session, () => document.querySelector("[data-testid=preview-phone] iframe"));
    const outer = await ok(app.session.run(() => document.querySelector('iframe[title="Preview"]').getBoundingClientRect().width));
    assert.equal(outer, 375);
    assert.equal(await waitInFrame(app.session, () => document.querySelector("h1") && window.innerWidth), 375);
    await screenshotBothThemes(app.session, "preview-phone");
    await clickLabel(app.session, "Desktop preview");
    const widths = await ok(app.session.run(() => ({
      frame: document.querySelector('iframe[title="Preview"]').getBoundingClientRect().width,
      pane: document.querySelector("[data-testid=preview-ready]").getBoundingClientRect().width,
    })));
    assert.equal(widths.frame, widths.pane);
  });

  it("exports through the save dialog: the ZIP holds the project's committed files", async () => {
    const target = path.join(app.dirs.root, "exported.zip");
    await clickLabel(app.session, "Export project as ZIP");
    let seen;
    for (const end = Date.now() + 10000; !seen && Date.now() < end;) {
      const r = await invoke(app.session, "plugin:dialog|automation_answer", { path: target });
      if (r.ok) seen = r.value;
      else await new Promise((res) => setTimeout(res, 100));
    }
    assert.ok(seen, "the save dialog never opened");
    assert.equal(seen.currentName, `${SLUG}.zip`);
    assert.equal(seen.currentFolder, app.dirs.home, "the dialog opens in the home folder");
    assert.deepEqual(seen.request.filters, [{ name: "ZIP Archive", extensions: ["zip"] }]);
    await waitInPage(app.session, () => document.body.innerText.includes("Project exported to "), 20000);
    const entries = execFileSync("unzip", ["-Z1", target], { encoding: "utf8" }).split("\n").filter((e) => e && !e.endsWith("/")).sort();
    const committed = execFileSync("git", ["-C", project.path, "ls-tree", "-r", "--name-only", "HEAD"], { encoding: "utf8" }).split("\n").filter(Boolean).sort();
    assert.ok(committed.includes("main.go") && committed.includes("templates/index.html"), committed.join(","));
    assert.deepEqual(entries, committed);

    // Cancelling the dialog exports nothing.
    await clickLabel(app.session, "Export project as ZIP");
    let cancelled = false;
    for (const end = Date.now() + 10000; !cancelled && Date.now() < end;) {
      cancelled = (await invoke(app.session, "plugin:dialog|automation_answer", { path: null })).ok;
      if (!cancelled) await new Promise((res) => setTimeout(res, 100));
    }
    assert.ok(cancelled);
  });

  it("offline, the pane says live reload is off, and its Restart (a real click) shows a saved change", async () => {
    const recordedPid = async () => (await invoke(app.session, "list_projects")).value.find((p) => p.id === project.id).go_server_pid;
    await waitInPage(app.session, () => document.querySelector("[data-testid=preview-ready] iframe"), 60000);
    // Go cannot fetch the live-reload tool (the launch is offline): the plain start took over.
    assert.equal(await waitInPage(app.session, () => document.querySelector("[data-testid=live-reload-off]")?.dataset.reason, 60000), "tool_unavailable");
    for (const [w, h] of SIZES) {
      await setWindowSize(app.session, w, h);
      await screenshotBothThemes(app.session, `preview-live-reload-off-${w}x${h}`);
    }
    const before = await recordedPid();
    await ok(app.session.run(() => { document.querySelector('iframe[title="Preview"]').dataset.old = "1"; return true; }));
    const handlers = path.join(project.path, "handlers.go");
    const original = fs.readFileSync(handlers, "utf8");
    fs.writeFileSync(handlers, original.replace('"Your new Go app"', '"Shown after a restart"'));

    const win = await activeAppWindow(env.display, app.dirs);
    const at = await screenPoint(app.session, env.display, win, "[data-testid=live-reload-restart]");
    clickAt(env.display, at.x, at.y);
    await until("a new server", async () => (await recordedPid()) !== before, 30000);
    await waitInPage(app.session, () => {
      const f = document.querySelector('iframe[title="Preview"]');
      return f && !f.dataset.old;
    }, 60000);
    assert.equal(await waitInFrame(app.session, () => document.querySelector("h1")?.textContent === "Shown after a restart"), true);
    // The new server is still without live reload, and the pane says so again.
    await waitInPage(app.session, () => document.querySelector("[data-testid=live-reload-off]"), 60000);
    fs.writeFileSync(handlers, original);
  });

  it("a change to a served file and a server restart reload the frame by itself", async () => {
    await ok(app.session.run(() => { document.querySelector('iframe[title="Preview"]').dataset.old = "1"; return true; }));
    const handlers = path.join(project.path, "handlers.go");
    fs.writeFileSync(handlers, fs.readFileSync(handlers, "utf8").replace('"Your new Go app"', '"Reloaded by itself"'));
    await selectProject(app.session, project.id);
    await waitInPage(app.session, () => {
      const f = document.querySelector('iframe[title="Preview"]');
      return f && !f.dataset.old;
    }, 60000);
    assert.equal(await waitInFrame(app.session, () => document.querySelector("h1")?.textContent === "Reloaded by itself"), true);
  });

  it("a server that does not answer keeps the pane on “Starting server...”", async () => {
    const main = path.join(project.path, "main.go");
    const good = fs.readFileSync(main, "utf8");
    fs.writeFileSync(main, good + "\nfunc broken( {\n");
    await clickLabel(app.session, "Stop server");
    await waitInPage(app.session, () => document.querySelector("[data-testid=preview-stopped]"));
    await screenshotBothThemes(app.session, "preview-stopped");
    await clickLabel(app.session, "Start server");
    await waitInPage(app.session, () => document.querySelector("[data-testid=preview-starting]"));
    await screenshotBothThemes(app.session, "preview-starting");
    fs.writeFileSync(main, good);
    await selectProject(app.session, project.id);
    await waitInPage(app.session, () => document.querySelector("[data-testid=preview-ready] iframe"), 60000);
  });
});
