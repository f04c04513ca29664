// PSS of the app's process tree (UI, web and network processes) after its page has loaded,
// against a bare GTK + WebKitGTK window with a blank page under the same display; and the
// stripped size of the app binary. BENCH_EXTRA_ENV (a JSON object) adds variables to both
// programs, e.g. {"WEBKIT_DISABLE_COMPOSITING_MODE":"1"} to see what compositing costs.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { makeDirs, startEnvironment } from "../tests/e2e/lib/harness.mjs";

const SETTLE_MS = 4000;

function children() {
  const byParent = new Map();
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  return byParent;
}

function treePssKiB(root) {
  const byParent = children();
  let total = 0;
  const names = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const m = rollup.match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]);
      names.push(`${fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim()} ${m ? (Number(m[1]) / 1024).toFixed(0) : "?"}`);
    } catch { /* gone or not ours */ }
    stack.push(...(byParent.get(pid) || []));
  }
  return { total, names };
}

async function measure(display, binary, args, extraEnv = JSON.parse(process.env.BENCH_EXTRA_ENV || "{}")) {
  const dirs = makeDirs("zorvik-bench-");
  const child = spawn(binary, args, {
    stdio: "ignore",
    env: {
      PATH: process.env.PATH, LANG: "C.UTF-8", DISPLAY: display, HOME: dirs.home, XDG_DATA_HOME: dirs.data,
      XDG_STATE_HOME: dirs.state, XDG_CONFIG_HOME: dirs.config, XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime, DBUS_SESSION_BUS_ADDRESS: "disabled:", NO_AT_BRIDGE: "1",
      LIBGL_ALWAYS_SOFTWARE: "1", ...extraEnv,
    },
  });
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const pss = treePssKiB(child.pid);
  const gone = new Promise((r) => child.once("exit", r));
  child.kill("SIGKILL");
  await gone;
  await new Promise((r) => setTimeout(r, 300));
  fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  return pss;
}

const app = process.env.ZORVIK_BINARY;
const bare = path.join(process.env.ZORVIK_BENCH_DIR || path.dirname(process.argv[1]), "bench_bridge_bare_window");
const env = await startEnvironment();
try {
  const base = await measure(env.display, bare, []);
  const ours = await measure(env.display, app, []);
  const mib = (k) => (k / 1024).toFixed(1);
  console.log("memory after the page has loaded (PSS, process tree summed)");
  console.log(`  bare GTK + WebKitGTK window: ${mib(base.total)} MiB (${base.names.join(", ")})`);
  console.log(`  zorvik: ${mib(ours.total)} MiB (${ours.names.join(", ")})`);
  console.log(`  ratio: ${(ours.total / base.total).toFixed(2)}x (target <= 1.3x)`);
} finally {
  await env.stop();
}

const stripped = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-strip-")), "zorvik");
execFileSync("strip", ["-o", stripped, app]);
const size = fs.statSync(stripped).size;
fs.rmSync(path.dirname(stripped), { recursive: true, force: true });
console.log(`stripped binary: ${(size / 1e6).toFixed(2)} MB (target <= 5 MB with the interface embedded)`);
