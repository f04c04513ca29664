// Launches the app through a small wrapper so a test knows the app's pid and its exit status
// (the driver, not the test, is the app's parent).

import fs from "node:fs";
import os from "node:os";
import path from "node:path";

export const REAL_BINARY = process.env.ZORVIK_BINARY;

const wrapperDir = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-wrap-"));
const wrapper = path.join(wrapperDir, "zorvik");
fs.writeFileSync(wrapper, `#!/bin/sh
"$ZORVIK_E2E_REAL" "$@" &
child=$!
echo "$child" > "$ZORVIK_E2E_RUN/pid.tmp" && mv "$ZORVIK_E2E_RUN/pid.tmp" "$ZORVIK_E2E_RUN/pid"
wait "$child"
echo "$?" > "$ZORVIK_E2E_RUN/status.tmp" && mv "$ZORVIK_E2E_RUN/status.tmp" "$ZORVIK_E2E_RUN/status"
`, { mode: 0o755 });
process.env.ZORVIK_BINARY = wrapper;
const harness = await import("./lib/harness.mjs");
export const { startEnvironment, invoke, makeDirs, waitForBusFree } = harness;

const launched = new Set();
process.on("exit", () => {
  for (const pid of launched) {
    try { process.kill(pid, "SIGKILL"); } catch { /* gone */ }
  }
  fs.rmSync(wrapperDir, { recursive: true, force: true });
});

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The web view's helper processes outlive an app that ended at once for a moment, still
// writing caches: retry for a while, then leave the temporary directory behind.
async function removeSoon(dir) {
  for (let i = 0; i < 50; i++) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
      return;
    } catch {
      await sleep(200);
    }
  }
}

export async function waitFor(what, fn, timeoutMs = 15000) {
  const t0 = Date.now();
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() - t0 > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Launches through the wrapper; the result knows the app's pid and waits for its exit status.
export async function launchTracked(env, options = {}) {
  const dirs = options.dirs || makeDirs();
  const run = fs.mkdtempSync(path.join(dirs.root, "run-"));
  // The directories are removed here, with retries: the web view's helper processes may still
  // be writing caches for a moment after the app has ended.
  const app = await env.launch({
    ...options,
    dirs,
    keepDirs: true,
    env: {
      // The interface signs in with any link it receives: keep it off the network.
      ZORVIK_SERVICE_BASE_URL: "http://127.0.0.1:9",
      ...(options.env || {}),
      ZORVIK_E2E_REAL: REAL_BINARY,
      ZORVIK_E2E_RUN: run,
    },
  });
  const pid = Number(await waitFor("the app's pid", () => {
    try { return fs.readFileSync(path.join(run, "pid"), "utf8").trim(); } catch { return null; }
  }));
  launched.add(pid);
  app.pid = pid;
  const stop = app.stop;
  app.stop = async ({ keep = options.keepDirs } = {}) => {
    await stop();
    if (!keep) await removeSoon(dirs.root);
  };
  app.exitStatus = (timeoutMs = 20000) => waitFor("the app to exit", () => {
    try { return fs.readFileSync(path.join(run, "status"), "utf8").trim(); } catch { return null; }
  }, timeoutMs).then((s) => { launched.delete(pid); return Number(s); });
  return app;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) Z /.test(stat);  // a zombie has ended
  } catch {
    return false;
  }
}

// Direct children of `pid`, from /proc.
export function childrenOf(pid) {
  const out = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  return out;
}

// Collects the payloads of `event` in the page, from now on.
export async function collect(session, event) {
  const r = await session.run((name) => {
    window.__e2eEvents = window.__e2eEvents || {};
    window.__e2eEvents[name] = [];
    return window.__ZORVIK__.listen(name, (e) => window.__e2eEvents[name].push(e.payload)).then(() => true);
  }, event);
  if (!r.ok) throw new Error(`listen ${event}: ${JSON.stringify(r.error)}`);
}

export async function collected(session, event) {
  const r = await session.run((name) => window.__e2eEvents[name], event);
  return r.value;
}
