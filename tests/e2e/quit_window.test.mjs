// The confirmed quit in the real window: a close request only asks the page to confirm;
// quit_app and SIGTERM end the app with status 0 after stopping what it started.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  alive, childrenOf, collect, collected, invoke, launchTracked, makeDirs, sleep, startEnvironment, waitFor,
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
