// Drives the real app window: Xvfb with a window manager, WebKitWebDriver, and the app started
// by the driver with --automation, each launch in fresh temporary HOME/XDG directories.
//
//   const env = await startEnvironment();          // one display per test file
//   const app = await env.launch({ env: {...} });  // fresh directories, driver and app
//   await app.session.run(() => window.__ZORVIK__.invoke("load_preferences"));
//   await app.stop(); await env.stop();

import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { newSession } from "./webdriver.mjs";

export const APP_BINARY = process.env.ZORVIK_BINARY;
const DRIVER = process.env.ZORVIK_WEBDRIVER || "/usr/bin/WebKitWebDriver";
const started = new Set();

// Children are ours alone: whatever is left when the test process ends is killed by pid.
function killStarted() {
  for (const child of started) {
    try { process.kill(child.pid, "SIGKILL"); } catch { /* already gone */ }
  }
}
process.on("exit", killStarted);
for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.once(sig, () => {
    killStarted();
    process.exit(128 + ({ SIGINT: 2, SIGTERM: 15, SIGHUP: 1 })[sig]);
  });
}

function track(child, name) {
  started.add(child);
  child.on("exit", () => started.delete(child));
  child.name = name;
  return child;
}

async function stopChild(child, timeoutMs = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
  await gone;
  clearTimeout(timer);
}

// Processes started with this HOME (the app and its web processes) that are still running.
export function processesWithHome(home) {
  const needle = Buffer.from(`HOME=${home}\0`);
  const found = [];
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (fs.readFileSync(`/proc/${d}/environ`).includes(needle)) found.push(Number(d));
    } catch { /* gone, or not readable */ }
  }
  return found;
}

// Ends the copies of the app (and a wrapper in its place) started with this HOME: closing the
// driver's session only asks the page to confirm the quit, and the next launch on the same bus
// must not find this one still running. SIGTERM takes the app's own exit path.
async function endApp(home, ms = 10000, comm = "zorvik") {
  const ours = () => processesWithHome(home).filter((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === comm; } catch { return false; }
  });
  for (const pid of ours()) {
    try { process.kill(pid, "SIGTERM"); } catch { /* gone meanwhile */ }
  }
  const end = Date.now() + ms;
  while (ours().length && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  for (const pid of ours()) {
    try { process.kill(pid, "SIGKILL"); } catch { /* gone meanwhile */ }
  }
}

// Waits (bounded) until the app and its web processes have gone, so their directories can go.
async function waitForAppGone(home, ms = 10000) {
  const end = Date.now() + ms;
  while (processesWithHome(home).length && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
}

// Ends the app started in `dirs` (then what `also` stops), waits for its processes to go and
// removes the directories unless they are kept.
async function endLaunch(dirs, binary, keepDirs, also = async () => {}) {
  await endApp(dirs.home, 10000, path.basename(binary).slice(0, 15));
  await also();
  await waitForAppGone(dirs.home);
  if (!keepDirs) fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms); }),
  ]);
}

async function startXvfb() {
  const child = track(spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] }), "Xvfb");
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const display = await withTimeout(new Promise((resolve, reject) => {
    let out = "";
    child.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
    child.once("exit", (code) => reject(new Error(`Xvfb exited (${code}): ${stderr}`)));
  }), 15000, "Xvfb to start");
  return { child, display };
}

// A session bus of the environment's own, so that copies of the app in other environments
// (other test files running at the same time) never see each other. It starts no services
// on demand: nothing of the host's session appears on it.
async function startBus(dir) {
  const address = `unix:path=${path.join(dir, "bus")}`;
  const config = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "fixtures", "session-bus.conf");
  const child = track(spawn("dbus-daemon", [`--config-file=${config}`, `--address=${address}`, "--nofork", "--print-address=1"],
    { stdio: ["ignore", "pipe", "pipe"] }), "dbus-daemon");
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  await withTimeout(new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve();  // it prints its address once it listens
    });
    child.once("exit", (code) => reject(new Error(`dbus-daemon exited (${code}): ${stderr}`)));
  }), 15000, "dbus-daemon to start");
  return { child, address };
}

// Whether a copy of the app holds its name on the bus at `address`.
export function appOnBus(address) {
  return new Promise((resolve, reject) => {
    execFile("dbus-send", [`--bus=${address}`, "--print-reply=literal", "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:dev.zorvik.desktop"],
    { timeout: 10000 }, (error, stdout) => (error ? reject(error) : resolve(/true/.test(stdout))));
  });
}

// Waits (bounded) until no copy of the app holds the name: a copy that has just ended may not
// have been noticed by the bus yet, and a launch in that moment would hand over to it.
export async function waitForBusFree(address, ms = 10000) {
  const end = Date.now() + ms;
  while (await appOnBus(address)) {
    if (Date.now() > end) throw new Error("a copy of the app still holds its name on the bus");
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Every temporary tree made here goes when the test file's process ends, those a suite kept for
// another launch included; a launch's own tree goes already when it ends (unless kept).
const madeRoots = new Set();
process.on("exit", () => {
  for (const root of madeRoots) {
    try {
      fs.rmSync(root, { recursive: true, force: true });
    } catch {
      // A helper of a web view still writing its cache: the tree is left.
    }
  }
});

// Temporary HOME and XDG directories; nothing of the real home is read or written.
export function makeDirs(prefix = "zorvik-e2e-") {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeRoots.add(root);
  const dirs = {
    root,
    home: path.join(root, "home"),
    data: path.join(root, "data"),
    state: path.join(root, "state"),
    config: path.join(root, "config"),
    cache: path.join(root, "cache"),
    runtime: path.join(root, "runtime"),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  dirs.appData = path.join(dirs.data, "dev.zorvik.desktop");
  dirs.logFile = path.join(dirs.state, "dev.zorvik.desktop", "logs", "zorvik.log");
  return dirs;
}

export async function startEnvironment() {
  if (!APP_BINARY) throw new Error("ZORVIK_BINARY is not set (the built bin/zorvik)");
  const xvfb = await startXvfb();
  const wmDirs = makeDirs("zorvik-e2e-wm-");
  const bus = await startBus(wmDirs.runtime);
  const wm = track(spawn("openbox", ["--sm-disable"], {
    stdio: "ignore",
    env: { ...process.env, DISPLAY: xvfb.display, HOME: wmDirs.home, XDG_CONFIG_HOME: wmDirs.config },
  }), "openbox");
  await new Promise((r) => setTimeout(r, 300));  // let the window manager take the screen

  // The app's environment in `dirs`: nothing of the host's session, the display and bus of this
  // environment, plus `env`.
  const appEnvironment = (dirs, env) => ({
    PATH: process.env.PATH,
    LANG: process.env.E2E_LANG || "C.UTF-8",
    DISPLAY: xvfb.display,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_STATE_HOME: dirs.state,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    LIBGL_ALWAYS_SOFTWARE: "1",
    // The suite runs on WebKit's other render path when it is asked for.
    ...(process.env.WEBKIT_DISABLE_DMABUF_RENDERER ? { WEBKIT_DISABLE_DMABUF_RENDERER: process.env.WEBKIT_DISABLE_DMABUF_RENDERER } : {}),
    // The discard port: no launch reaches the real service unless a test points it at a fake.
    ZORVIK_SERVICE_BASE_URL: "http://127.0.0.1:9",
    ...env,
  });

  const apps = new Set();
  return {
    display: xvfb.display,
    // Every launch in this environment is on this bus (one running copy at a time).
    busAddress: bus.address,
    appEnvironment,
    // `binary`: another program in the app's place (a benchmark's floor), whose page has no
    // bridge; the launch then waits only for its document.
    async launch({ env = {}, args = [], dirs = makeDirs(), keepDirs = false, binary = APP_BINARY } = {}) {
      await waitForBusFree(bus.address);
      const port = await freePort();
      const childEnv = appEnvironment(dirs, env);
      const driver = track(spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
        stdio: ["ignore", "pipe", "pipe"], env: childEnv,
      }), "WebKitWebDriver");
      let output = "";
      driver.stdout.on("data", (d) => { output += d; });
      driver.stderr.on("data", (d) => { output += d; });
      const base = `http://127.0.0.1:${port}`;
      await withTimeout((async () => {
        for (;;) {
          try {
            const res = await fetch(`${base}/status`);
            if (res.ok) return;
          } catch { /* not listening yet */ }
          if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${output}`);
          await new Promise((r) => setTimeout(r, 50));
        }
      })(), 15000, "WebKitWebDriver to listen");

      let session;
      try {
        session = await newSession(base, {
          "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
        });
        await session.setTimeouts({ script: 30000 });
        // The session starts on the window's own page; wait until the bridge is there.
        await session.run((bridge) => new Promise((resolve, reject) => {
          const t0 = Date.now();
          (function poll() {
            if ((!bridge || window.__ZORVIK__) && document.readyState !== "loading") return resolve();
            if (Date.now() - t0 > 20000) return reject(new Error("no bridge in " + location.href));
            setTimeout(poll, 20);
          })();
        }), binary === APP_BINARY);
      } catch (e) {
        await stopChild(driver);
        throw new Error(`${e.message}\n--- driver and app output ---\n${output}`);
      }
      const app = {
        session,
        dirs,
        output: () => output,
        async stop() {
          apps.delete(app);
          await endLaunch(dirs, binary, keepDirs, async () => {
            await session.close();
            await stopChild(driver);
          });
        },
      };
      apps.add(app);
      return app;
    },
    // The app as a person starts it: no driver, no automation unless `args` ask for it. The
    // returned handle has the child, `dirs` and `stop()` (SIGTERM, the app's own exit path).
    async start({ env = {}, args = [], dirs = makeDirs(), keepDirs = false, binary = APP_BINARY } = {}) {
      await waitForBusFree(bus.address);
      const child = track(spawn(binary, args, { stdio: ["ignore", "ignore", "pipe"], env: appEnvironment(dirs, env) }),
        path.basename(binary));
      let output = "";
      child.stderr.on("data", (d) => { output += d; });
      const app = {
        child,
        dirs,
        output: () => output,
        async stop() {
          apps.delete(app);
          await endLaunch(dirs, binary, keepDirs);
        },
      };
      apps.add(app);
      return app;
    },
    async stop() {
      for (const app of [...apps]) await app.stop();
      await stopChild(wm);
      await stopChild(bus.child);
      await stopChild(xvfb.child);
      fs.rmSync(wmDirs.root, { recursive: true, force: true });
    },
  };
}

// Calls a command in the page and returns {ok, value} or {ok: false, error} as the page saw it.
export function invoke(session, cmd, args) {
  return session.run((c, a) => window.__ZORVIK__.invoke(c, a), cmd, args === undefined ? {} : args);
}

// Saves a PNG of the window under $ZORVIK_E2E_OUTPUT (the build's e2e-output directory when
// run by CTest) and returns its path; for people to look at, never compared.
export async function saveScreenshot(session, name) {
  const dir = process.env.ZORVIK_E2E_OUTPUT || path.join(os.tmpdir(), "zorvik-e2e-output");
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  fs.writeFileSync(file, await session.screenshot());
  return file;
}
