// Soak: the real window under mixed work for SOAK_SECONDS (600), then the app's memory and
// descriptors against their figures at the start, each taken once the app has settled; the
// start follows a warm-up of the same work (a fifth of the run, at most 60 s).
//   projects: created, their server started (Debian's Go, `go run .`) until it answers over
//     HTTP, stopped, and the project deleted, one after another;
//   terminals: rounds of 20 opened side by side, each flooded with a file through its shell,
//     then all closed, a round every 5 s;
//   bridge: trivial commands from the page at 500 calls a second.
// SOAK_ONLY=projects,terminals,bridge picks kinds of work (to find which one leaks).
// Printed: PSS and anonymous memory of the app and its web processes (target: under 10 % PSS
// growth), their open descriptors (target: no growth), the work done, and every error the app
// logged.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { processesWithHome, startEnvironment } from "../tests/e2e/lib/harness.mjs";
import { goProjectEnv, removeGoCache, workbenchDirs } from "../tests/e2e/ui_support/workbench.mjs";

const SECONDS = Math.max(10, Number(process.env.SOAK_SECONDS || 600));
const ONLY = new Set((process.env.SOAK_ONLY || "projects,terminals,bridge").split(","));
const ROUND_MS = 5000;
const WARMUP_SECONDS = Math.round(Math.min(60, SECONDS / 5));
const TERMINALS = 20;
const CALLS_PER_SECOND = 500;
const FLOOD_LINES = 5000;  // about 0.5 MB through each terminal a round
const LINE = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyzAB";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-soak-"));
const floodFile = path.join(work, "lines");
fs.writeFileSync(floodFile, (LINE + "\n").repeat(FLOOD_LINES));

// The app and its web processes (not the driver, nor the servers and shells it started).
function appProcesses(home) {
  return processesWithHome(home).filter((pid) => {
    try {
      return /^(zorvik|WebKitWebProces|WebKitNetworkPr)/.test(fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim());
    } catch { return false; }
  });
}

// PSS, anonymous memory (the heaps: unlike PSS, not moved by other programs on the machine
// mapping the same libraries) and open descriptors, in total and by process name; KiB.
function sample(home) {
  let pss = 0, anon = 0, fds = 0;
  const by = {};
  for (const pid of appProcesses(home)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const kib = (field) => Number(rollup.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"))?.[1] || 0);
      const p = kib("Pss"), a = kib("Anonymous");
      const n = fs.readdirSync(`/proc/${pid}/fd`).length;
      const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      pss += p;
      anon += a;
      fds += n;
      const b = by[name] || (by[name] = { pss: 0, anon: 0, fds: 0 });
      b.pss += p;
      b.anon += a;
      b.fds += n;
    } catch { /* gone */ }
  }
  return { pss, anon, fds, by };
}

// Waits until five samples a second apart lie within 1 % of each other (at most 60 s), and
// answers the last.
async function settled(home) {
  const recent = [];
  const end = Date.now() + 60000;
  for (;;) {
    recent.push(sample(home));
    if (recent.length > 5) recent.shift();
    const p = recent.map((s) => s.pss);
    if (recent.length === 5 && Math.max(...p) - Math.min(...p) <= Math.max(...p) * 0.01) break;
    if (Date.now() > end) break;
    await sleep(1000);
  }
  return recent.at(-1);
}

async function page(app, fn, ...args) {
  const r = await app.session.run(fn, ...args);
  if (!r.ok) throw new Error(`page script failed: ${JSON.stringify(r.error)}`);
  return r.value;
}

// In the page: the terminal rounds and the bridge calls, as loops that run until
// window.__soak.stop is set; their counts and failures stay in window.__soak.
function installPageWork(terminals, callsPerSecond, floodFile, floodBytes, roundMs, only) {
  const z = window.__ZORVIK__;
  const soak = window.__soak = { stop: false, rounds: 0, terminalBytes: 0, calls: 0, failures: [], loops: [] };
  const fail = (what, e) => { if (soak.failures.length < 50) soak.failures.push(`${what}: ${JSON.stringify(e?.message ?? e)}`); };
  const bytes = (s) => btoa(s); // the typed lines are ASCII

  // One terminal: its shell prints the file, then a marker the typed command does not contain.
  async function flood(n) {
    const marker = `SOAK-${n + 1000}`;
    let tail = "";
    let got = 0;
    let done;
    const doneP = new Promise((r) => { done = r; });
    const id = await z.invoke("create_pty", { projectId: "soak", projectPath: "/tmp", rows: 24, cols: 80 });
    const unlisten = await z.listen("pty-output-" + id, (e) => {
      got += e.payload.length;
      tail = (tail + String.fromCharCode(...e.payload.slice(-256))).slice(-256);
      if (got > floodBytes && tail.includes(marker)) done();
    });
    try {
      await z.invoke("write_pty", { ptyId: id, data: bytes(`cat '${floodFile}'; echo SOAK-$((${n} + 1000))\r`) });
      const timeout = new Promise((_, reject) => setTimeout(() => reject(
        new Error(`terminal ${n}: ${got} of ${floodBytes} bytes and no marker in 60 s; last: ${JSON.stringify(tail)}`)), 60000));
      await Promise.race([doneP, timeout]);
      soak.terminalBytes += got;
    } finally {
      unlisten();
      await z.invoke("close_pty", { ptyId: id });
    }
  }

  soak.terminalRound = async () => {
    const results = await Promise.allSettled(Array.from({ length: terminals }, (_, i) => flood(i)));
    for (const r of results) if (r.status === "rejected") fail("terminal", r.reason);
    soak.rounds++;
  };

  // Calls issued on a schedule of `callsPerSecond` from the start, at most 64 in flight.
  soak.callsFor = async (ms) => {
    const commands = [["get_tools_dir", {}], ["list_projects", {}], ["load_preferences", {}]];
    const t0 = performance.now();
    let issued = 0, inFlight = 0;
    while (!soak.stop && performance.now() - t0 < ms) {
      const due = Math.floor((performance.now() - t0) * callsPerSecond / 1000);
      while (issued < due && inFlight < 64) {
        const [cmd, args] = commands[issued++ % commands.length];
        inFlight++;
        z.invoke(cmd, args).then(() => { soak.calls++; }, (e) => fail(cmd, e)).finally(() => { inFlight--; });
      }
      await new Promise((r) => setTimeout(r, 4));
    }
    while (inFlight) await new Promise((r) => setTimeout(r, 4));
    return issued;
  };

  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  soak.start = () => {
    soak.stop = false;
    soak.loops = [];
    if (only.includes("terminals")) {
      soak.loops.push((async () => {
        while (!soak.stop) {
          const t0 = performance.now();
          await soak.terminalRound().catch((e) => fail("terminal round", e));
          while (!soak.stop && performance.now() - t0 < roundMs) await pause(50);
        }
      })());
    }
    if (only.includes("bridge")) soak.loops.push(soak.callsFor(Infinity));
  };
  soak.finish = async () => { soak.stop = true; await Promise.all(soak.loops); return true; };
  return true;
}

const status = (app) => page(app, () => {
  const s = window.__soak;
  return { rounds: s.rounds, terminalBytes: s.terminalBytes, calls: s.calls, failures: s.failures };
});

// One project's life: created, served until it answers, stopped, deleted.
async function projectCycle(app, n, failures) {
  const call = (cmd, args) => app.session.run((c, a) => window.__ZORVIK__.invoke(c, a), cmd, args);
  const created = await call("create_project", { name: `Soak ${n}`, template: "claude" });
  if (!created.ok) { failures.push(`create_project: ${JSON.stringify(created.error)}`); return false; }
  const project = created.value;
  try {
    const started = await call("start_go_server", { id: project.id });
    if (!started.ok) { failures.push(`start_go_server: ${JSON.stringify(started.error)}`); return false; }
    const end = Date.now() + 120000;
    for (;;) {
      try {
        if ((await fetch(`http://127.0.0.1:${project.port}/`, { signal: AbortSignal.timeout(2000) })).ok) break;
      } catch { /* not listening yet */ }
      if (Date.now() > end) { failures.push(`server of ${project.name} never answered`); break; }
      await sleep(100);
    }
    const stopped = await call("stop_go_server", { id: project.id });
    if (!stopped.ok) failures.push(`stop_go_server: ${JSON.stringify(stopped.error)}`);
    return stopped.ok;
  } finally {
    const deleted = await call("delete_project", { id: project.id });
    if (!deleted.ok) failures.push(`delete_project: ${JSON.stringify(deleted.error)}`);
  }
}

const mib = (k) => (k / 1024).toFixed(1);
const describe = (s) => Object.entries(s.by).map(([k, v]) => `${k} ${mib(v.pss)}/${mib(v.anon)} MiB, ${v.fds}`).join("; ");

const goCache = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-gocache-"));
const dirs = workbenchDirs();
// Ports below those the end-to-end tests take (20000 and up), as every server start clears its
// port of listeners and the soak goes through a few hundred.
fs.writeFileSync(path.join(dirs.appData, "projects.json"), JSON.stringify({ projects: [], next_port: 17000 + (process.pid % 4) * 500 }));
const env = await startEnvironment();
let exitCode = 0;
try {
  // The directories stay until the log has been read, after the app has ended.
  const app = await env.launch({ env: goProjectEnv(goCache), dirs, keepDirs: true });
  await app.session.setTimeouts({ script: 300000 });
  await page(app, installPageWork, TERMINALS, CALLS_PER_SECOND, floodFile, FLOOD_LINES * (LINE.length + 1), ROUND_MS, [...ONLY]);

  const failures = [];
  let projects = 0;
  // Mixed work for `seconds`: the page's loops, and project lives one after another here.
  const mixed = async (seconds, report) => {
    await page(app, () => { window.__soak.start(); return true; });
    const t0 = Date.now();
    let lastReport = t0;
    while (Date.now() - t0 < seconds * 1000) {
      if (!ONLY.has("projects")) await sleep(1000);
      else if (await projectCycle(app, projects + 1, failures)) projects++;
      if (report && Date.now() - lastReport >= 60000) {
        const s = sample(dirs.home), w = await status(app);
        console.log(`  ${Math.round((Date.now() - t0) / 1000)} s: PSS ${mib(s.pss)} MiB, anonymous ${mib(s.anon)} MiB, ${s.fds} descriptors (${describe(s)});`
          + ` ${projects} projects, ${w.rounds} terminal rounds, ${w.calls} calls`);
        lastReport = Date.now();
      }
    }
    await page(app, () => window.__soak.finish());
    return (Date.now() - t0) / 1000;
  };

  // The starting figures follow a warm-up of the same work, so that what fills once under this
  // load (allocator arenas of the reader threads, caches) counts at both ends.
  console.log(`soak: ${SECONDS} s of mixed work in the real window (${[...ONLY].join(", ")}), after ${WARMUP_SECONDS} s of warm-up`);
  const cold = await settled(dirs.home);
  console.log(`  launched: PSS ${mib(cold.pss)} MiB, anonymous ${mib(cold.anon)} MiB, ${cold.fds} descriptors`);
  await mixed(WARMUP_SECONDS, false);
  const start = await settled(dirs.home);
  console.log(`  start: PSS ${mib(start.pss)} MiB, anonymous ${mib(start.anon)} MiB, ${start.fds} descriptors (${describe(start)})`);
  const before = { ...(await status(app)), projects };

  const seconds = await mixed(SECONDS, true);
  const after = await status(app);
  const done = { rounds: after.rounds - before.rounds, terminalBytes: after.terminalBytes - before.terminalBytes,
    calls: after.calls - before.calls, failures: after.failures };
  projects -= before.projects;
  const end = await settled(dirs.home);

  const growth = (end.pss - start.pss) / start.pss * 100;
  const anonGrowth = (end.anon - start.anon) / start.anon * 100;
  console.log(`  end:   PSS ${mib(end.pss)} MiB, anonymous ${mib(end.anon)} MiB, ${end.fds} descriptors (${describe(end)})`);
  console.log(`  PSS growth ${growth.toFixed(1)} % (target < 10 %), anonymous ${anonGrowth.toFixed(1)} %, descriptors ${end.fds - start.fds >= 0 ? "+" : ""}${end.fds - start.fds} (target 0)`);
  console.log(`  work: ${projects} projects served and deleted, ${done.rounds} rounds of ${TERMINALS} terminals (${(done.terminalBytes / 1e6).toFixed(0)} MB),`
    + ` ${done.calls} bridge calls (${(done.calls / seconds).toFixed(0)}/s)`);
  const allFailures = [...failures, ...done.failures];
  if (allFailures.length) {
    exitCode = 1;
    console.log(`  failed work (${allFailures.length}):`);
    for (const f of allFailures) console.log(`    ${f}`);
  }
  await app.stop();

  const log = fs.existsSync(dirs.logFile) ? fs.readFileSync(dirs.logFile, "utf8").split("\n") : [];
  const errors = log.filter((l) => /\]\[(ERROR|WARN)\] /.test(l));
  console.log(`  errors and warnings the app logged: ${errors.length}`);
  for (const l of errors) console.log(`    ${l}`);
} finally {
  fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  await env.stop();
  fs.rmSync(work, { recursive: true, force: true });
  removeGoCache(goCache);
}
process.exit(exitCode);
