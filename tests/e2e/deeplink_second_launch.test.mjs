// Links reach the running app from a second launch (handed over on the session bus) and from
// the launch that started it.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { REAL_BINARY, collect, collected, launchTracked, makeDirs, sleep, startEnvironment, waitFor } from "./quit_support.mjs";
import { ICONIC_STATE, NORMAL_STATE, minimize, windowStates } from "./quit_x11.mjs";

let env;
before(async () => { env = await startEnvironment(); });
after(async () => { await env.stop(); });

// A second launch on the environment's bus, with no display and directories of its own: it
// may only hand over and end.
function secondLaunch(args, { limitMs = 40000 } = {}) {
  const own = makeDirs("zorvik-e2e-second-");
  const child = spawn(REAL_BINARY, args, {
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      PATH: process.env.PATH,
      HOME: own.home,
      XDG_DATA_HOME: own.data,
      XDG_STATE_HOME: own.state,
      XDG_RUNTIME_DIR: own.runtime,
      DBUS_SESSION_BUS_ADDRESS: env.busAddress,
    },
  });
  let output = "";
  child.stdout.on("data", (d) => { output += d; });
  child.stderr.on("data", (d) => { output += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill("SIGKILL"); reject(new Error("the second launch did not end")); }, limitMs);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      const wroteLog = fs.existsSync(path.join(own.state, "dev.zorvik.desktop"));
      fs.rmSync(own.root, { recursive: true, force: true });
      resolve({ code, signal, output, wroteLog });
    });
  });
}

test("a second launch hands its link over and exits 0; a killed instance leaves nothing that blocks", async () => {
  const dirs = makeDirs();
  const first = await launchTracked(env, { dirs, keepDirs: true });
  await collect(first.session, "deep-link-received");

  const second = await secondLaunch(["zorvik://auth?code=x"]);
  assert.deepEqual([second.code, second.signal], [0, null], second.output);
  assert.equal(second.output, "", "no log line, no window, no display");
  assert.equal(second.wroteLog, false);
  await waitFor("the link in the page", async () => (await collected(first.session, "deep-link-received")).length > 0);
  await sleep(300);
  assert.deepEqual(await collected(first.session, "deep-link-received"), ["zorvik://auth?code=x"]);
  assert.doesNotMatch(fs.readFileSync(dirs.logFile, "utf8"), /code=x/);
  assert.doesNotMatch(fs.readFileSync(dirs.logFile, "utf8"), /Single instance is off/);
  assert.ok(!fs.readdirSync(dirs.runtime).some((n) => n.startsWith("dev.zorvik.desktop")), "no socket or lock of its own");

  // Killed outright: the bus lets go of the name, and the next start is the running copy.
  process.kill(first.pid, "SIGKILL");
  await first.exitStatus().catch(() => {});
  await first.stop({ keep: true });

  const next = await launchTracked(env, { dirs });
  await collect(next.session, "deep-link-received");
  const again = await secondLaunch(["zorvik://auth?code=y"]);
  assert.equal(again.code, 0, again.output);
  await waitFor("the link in the new instance", async () => (await collected(next.session, "deep-link-received")).length > 0);
  assert.deepEqual(await collected(next.session, "deep-link-received"), ["zorvik://auth?code=y"]);
  await next.stop();
});

test("a second launch brings a minimized window back", async () => {
  const app = await launchTracked(env, {});
  const state = () => windowStates(env.display, app.pid);
  await waitFor("the window to be shown", async () => (await state())[0] === NORMAL_STATE);
  assert.equal(await minimize(env.display, app.pid), 1);
  await waitFor("the window to be minimized", async () => (await state())[0] === ICONIC_STATE);

  const second = await secondLaunch([]);
  assert.deepEqual([second.code, second.signal], [0, null], second.output);
  await waitFor("the window to be shown again", async () => (await state())[0] === NORMAL_STATE, 10000);
  await app.stop();
});

test("a stopped instance: the second launch says so and fails, and no second copy starts", async () => {
  const app = await launchTracked(env, {});
  process.kill(app.pid, "SIGSTOP");
  let second;
  try {
    second = await secondLaunch(["zorvik://auth?code=z"]);
  } finally {
    process.kill(app.pid, "SIGCONT");
  }
  assert.equal(second.code, 1, second.output);
  assert.match(second.output, /already running but did not take this launch/);
  assert.doesNotMatch(second.output, /code=z/);
  assert.equal(second.wroteLog, false, "no log, so no second copy on the data");
  // The running copy goes on once it is continued.
  const answer = await app.session.run(() => window.__ZORVIK__.invoke("load_preferences", {}));
  assert.equal(answer.ok, true, JSON.stringify(answer));
  await app.stop();
});

test("without a session bus the app runs alone and says so", async () => {
  for (const address of ["unix:path=/nonexistent/zorvik-e2e/bus", "disabled:"]) {
    const app = await launchTracked(env, { env: { DBUS_SESSION_BUS_ADDRESS: address } });
    const answer = await app.session.run(() => window.__ZORVIK__.invoke("load_preferences", {}));
    assert.equal(answer.ok, true, JSON.stringify(answer));
    await waitFor("the Warn line", () => /\[zorvik_lib\]\[WARN\] Single instance is off for this run: no session bus: /
      .test(fs.readFileSync(app.dirs.logFile, "utf8")));
    await app.stop();
  }
});

// A stand-in for the service that records the interface's code exchanges.
async function fakeService() {
  const exchanges = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => { body += d; });
    req.on("end", () => {
      if (req.url.includes("exchange")) exchanges.push(JSON.parse(body || "null"));
      res.writeHead(401, { "content-type": "application/json" });
      res.end('{"error":"not in this test"}');
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}`, exchanges, close: () => server.close() };
}

test("a link the app was started with reaches the interface once it listens", async () => {
  // The interface listens for links as it starts and exchanges the code it finds: one
  // exchange per delivered copy.
  const service = await fakeService();
  try {
    const app = await launchTracked(env, { args: ["zorvik://auth?code=cold"], env: { ZORVIK_SERVICE_BASE_URL: service.url } });
    await waitFor("the code exchange", () => service.exchanges.length > 0);
    await sleep(500);
    assert.deepEqual(service.exchanges, [{ code: "cold" }]);
    const log = fs.readFileSync(app.dirs.logFile, "utf8");
    assert.match(log, /\[zorvik_lib\]\[INFO\] Cold start deep link URLs: \["zorvik:\/\/auth\?code=<redacted>"\]/);
    assert.doesNotMatch(log, /code=cold/);
    await app.stop();
  } finally {
    service.close();
  }
});
