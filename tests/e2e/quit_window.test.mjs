// The confirmed quit in the real window: a close request only asks the page to confirm;
// quit_app, SIGTERM, a restart request and a lost display all end the app with status 0 after
// stopping the development servers and terminals it started, and write no window state.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  REAL_BINARY, alive, childrenOf, collect, collected, invoke, launchTracked, makeDirs, sleep, startEnvironment,
  waitFor, waitForBusFree,
} from "./quit_support.mjs";
import { requestClose, windowsOf } from "./quit_x11.mjs";

let env;
before(async () => { env = await startEnvironment(); });
after(async () => { await env.stop(); });

// A stand-in Go toolchain: `go run` keeps running like a development server (bounded, so a
// failed test leaves nothing for long); every other use ends at once.
function installFakeGo(dirs) {
  const bin = path.join(dirs.appData, "tools", "go", "bin");
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, "go"), `#!/bin/sh
case "$1" in
  run) exec sleep 120 ;;
  version) echo "go version go1.22.0 linux/amd64" ;;
esac
exit 0
`, { mode: 0o755 });
}

// A project with a running development server and an open terminal: the processes that a quit
// must stop.
async function startChildren(app) {
  const project = await invoke(app.session, "create_project", { name: "Quit Probe", template: "claude" });
  assert.ok(project.ok, JSON.stringify(project.error));
  const server = await invoke(app.session, "start_go_server", { id: project.value.id });
  assert.ok(server.ok, JSON.stringify(server.error));
  const serverTree = [server.value.pid, ...await waitFor("the server's go run", () => {
    const kids = childrenOf(server.value.pid);
    return kids.length ? kids : null;
  })];
  const before = new Set(childrenOf(app.pid));
  const pty = await invoke(app.session, "create_pty", {
    projectId: project.value.id, projectPath: project.value.path, rows: 24, cols: 80,
  });
  assert.ok(pty.ok, JSON.stringify(pty.error));
  const shell = await waitFor("the terminal's shell", () => childrenOf(app.pid).filter((p) => !before.has(p)).at(0));
  const all = [...serverTree, shell];
  for (const pid of all) assert.ok(alive(pid), `child ${pid} runs`);
  return all;
}

function windowStateFiles(root) {
  return fs.readdirSync(root, { recursive: true }).filter((f) => path.basename(String(f)) === ".window-state.json");
}

test("a close request keeps the window and asks once per attempt; quit_app exits 0", async () => {
  const dirs = makeDirs();
  installFakeGo(dirs);
  const app = await launchTracked(env, { dirs });
  await collect(app.session, "confirm-quit");
  await waitFor("the window to be managed", async () => (await windowsOf(env.display, app.pid)).length === 1);

  for (let attempt = 1; attempt <= 2; attempt++) {
    assert.equal(await requestClose(env.display, app.pid), 1);
    await waitFor(`confirm-quit #${attempt}`, async () => (await collected(app.session, "confirm-quit")).length >= attempt);
  }
  await sleep(300);
  assert.deepEqual(await collected(app.session, "confirm-quit"), [null, null]);
  assert.equal((await windowsOf(env.display, app.pid)).length, 1, "the window is still there");
  assert.ok(alive(app.pid));

  const children = await startChildren(app);
  // quit_app never answers; it starts after this script has answered the driver.
  await app.session.run(() => { setTimeout(() => window.__ZORVIK__.invoke("quit_app", {}), 100); return true; });
  assert.equal(await app.exitStatus(), 0);
  await waitFor("the server and terminal to end", () => children.every((p) => !alive(p)), 5000);
  assert.deepEqual(windowStateFiles(app.dirs.root), []);
  await app.stop();
});

test("SIGTERM runs the same clean-ups and exits 0", async () => {
  const dirs = makeDirs();
  installFakeGo(dirs);
  const app = await launchTracked(env, { dirs });
  const children = await startChildren(app);
  process.kill(app.pid, "SIGTERM");
  assert.equal(await app.exitStatus(), 0);
  await waitFor("the server and terminal to end", () => children.every((p) => !alive(p)), 5000);
  assert.deepEqual(windowStateFiles(app.dirs.root), []);
  assert.match(fs.readFileSync(app.dirs.logFile, "utf8"), /Cleaning up child processes before exit/);
  await app.stop();
});

test("a restart asked by the page ends the app with status 0 and starts nothing", async () => {
  const dirs = makeDirs();
  installFakeGo(dirs);
  const app = await launchTracked(env, { dirs, keepDirs: true });
  const children = await startChildren(app);
  await app.session.run(() => {
    setTimeout(() => window.__ZORVIK__.invoke("plugin:process|restart", {}), 100);
    return true;
  });
  assert.equal(await app.exitStatus(), 0);
  await waitFor("the server and terminal to end", () => children.every((p) => !alive(p)), 5000);
  // No instance runs any more: a launch on the same bus without a display becomes the running
  // copy itself and then fails for want of a display, instead of handing over.
  await waitForBusFree(env.busAddress);
  const probe = spawnSync(REAL_BINARY, ["zorvik://probe"], {
    env: { PATH: process.env.PATH, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_STATE_HOME: dirs.state,
      XDG_RUNTIME_DIR: dirs.runtime, DBUS_SESSION_BUS_ADDRESS: env.busAddress },
    timeout: 20000,
  });
  assert.equal(probe.status, 101, String(probe.stderr));
  assert.deepEqual(windowStateFiles(dirs.root), []);
  await app.stop({ keep: false });
});

// Xvfb servers this test process started, from /proc.
function ownXservers() {
  return childrenOf(process.pid).filter((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "Xvfb"; } catch { return false; }
  });
}

test("losing the display runs the same clean-ups and exits 0", async () => {
  const known = new Set(ownXservers());
  const own = await startEnvironment();  // a display of its own, to be pulled away
  try {
    const [xserver] = ownXservers().filter((p) => !known.has(p));
    assert.ok(xserver, "found the new display's server");
    const dirs = makeDirs();
    installFakeGo(dirs);
    const app = await launchTracked(own, { dirs });
    const children = await startChildren(app);
    process.kill(xserver, "SIGKILL");
    assert.equal(await app.exitStatus(), 0);
    await waitFor("the server and terminal to end", () => children.every((p) => !alive(p)), 5000);
    assert.deepEqual(windowStateFiles(app.dirs.root), []);
    await app.stop();
  } finally {
    await own.stop();
  }
});
