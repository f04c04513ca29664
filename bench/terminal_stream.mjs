// Terminal output through the real window. Each figure stands beside its floor from the same
// run, rounds alternating so that drift hits both; medians are printed.
//   throughput: bytes/s at the page's listener from sessions flooding their terminals (a file
//     of 100-character lines; `yes`; ten sessions at once) against one thread reading the same
//     programs on raw pseudo-terminals with the same line settings (target >= 0.5x);
//   round trip: a trivial command from the page while a session floods, against the same
//     calls with no flood; then while 10 and 50 sessions flood (target p99 <= 50 ms);
//   echo: a keystroke from the page to a terminal and its echo back to the page while another
//     session floods, against a raw terminal's echo (target p99 <= 5 ms);
//   memory: PSS of the app and its web processes during a 75 MB flood, above idle (target
//     <= 64 MB).
// BENCH_ONLY=throughput,roundtrip,echo,memory picks parts; BENCH_RUNS sets the rounds (3).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { processesWithHome, startEnvironment } from "../tests/e2e/lib/harness.mjs";
import { describeWaits, mainThreadTimes } from "./sched.mjs";

const RUNS = Math.max(1, Number(process.env.BENCH_RUNS || 3));
const ONLY = new Set((process.env.BENCH_ONLY || "throughput,roundtrip,echo,memory").split(","));
const SELF = path.join(process.env.ZORVIK_BENCH_DIR, "bench_terminal_stream");
const LINE = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyzAB";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-stream-"));
// Every session's shell is this dispatcher: it runs ./run in the session's directory.
const dispatcher = path.join(work, "dispatch");
fs.writeFileSync(dispatcher, '#!/bin/sh\nexec ./run\n', { mode: 0o755 });

function linesFile(lines) {
  const file = path.join(work, `lines-${lines}`);
  if (!fs.existsSync(file)) fs.writeFileSync(file, (LINE + "\n").repeat(lines));
  return file;
}

let dirCount = 0;
// A directory whose ./run prints "R" once its terminal is quiet, waits for a line, then runs `body`.
function program(body) {
  const dir = path.join(work, `p${dirCount++}`);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, "run"), `#!/bin/sh\nstty -echo\nprintf R\nread x\n${body}\n`, { mode: 0o755 });
  return dir;
}

const median = (x) => {
  const s = x.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (x, p) => { const s = x.slice().sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
const mbs = (bytes, s) => bytes / s / 1e6;

function rawFlood(dirs, expected) {
  return JSON.parse(execFileSync(SELF, ["--raw-flood", String(expected), ...dirs], { encoding: "utf8" })).seconds;
}

// In the page: opens one session per directory, listens, waits for each "R", then starts them
// all and times until every listener has `expected` more bytes.
async function pageFlood(dirs, expected) {
  const z = window.__ZORVIK__;
  const sessions = [];
  for (const dir of dirs) {
    const s = { got: 0, ready: null, done: null };
    s.readyP = new Promise((r) => { s.ready = r; });
    s.doneP = new Promise((r) => { s.done = r; });
    s.id = await z.invoke("create_pty", { projectId: "bench", projectPath: dir, rows: 24, cols: 80 });
    s.unlisten = await z.listen("pty-output-" + s.id, (e) => {
      s.got += e.payload.length;
      if (s.got >= 1) s.ready();
      if (s.got >= expected + 1) s.done();
    });
    sessions.push(s);
  }
  await Promise.all(sessions.map((s) => s.readyP));
  const t0 = performance.now();
  for (const s of sessions) await z.invoke("write_pty", { ptyId: s.id, data: [10] });
  await Promise.all(sessions.map((s) => s.doneP));
  const seconds = (performance.now() - t0) / 1000;
  for (const s of sessions) { s.unlisten(); await z.invoke("close_pty", { ptyId: s.id }); }
  return seconds;
}

// In the page: defines window.__benchStartFlood(dir), which starts the flood in `dir` and
// resolves once a MiB of it has arrived.
function installHelpers() {
  window.__benchStartFlood = async (dir) => {
    const z = window.__ZORVIK__;
    const f = { got: 0 };
    let ready, flowing;
    const readyP = new Promise((r) => { ready = r; });
    const flowingP = new Promise((r) => { flowing = r; });
    f.id = await z.invoke("create_pty", { projectId: "bench", projectPath: dir, rows: 24, cols: 80 });
    f.unlisten = await z.listen("pty-output-" + f.id, (e) => {
      f.got += e.payload.length;
      if (f.got >= 1) ready();
      if (f.got >= 1 << 20) flowing();
    });
    await readyP;
    await z.invoke("write_pty", { ptyId: f.id, data: [10] });
    await flowingP;
    f.stop = async () => { f.unlisten(); await z.invoke("close_pty", { ptyId: f.id }); };
    return f;
  };
}

async function roundTrips(floodDir, calls, sessions = 1) {
  const z = window.__ZORVIK__;
  const time = async () => {
    const out = [];
    for (let i = 0; i < calls; i++) {
      const t0 = performance.now();
      await z.invoke("get_tools_dir", {});
      out.push(performance.now() - t0);
    }
    return out;
  };
  await time();
  const quiet = await time();
  const floods = [];
  for (let i = 0; i < sessions; i++) floods.push(await window.__benchStartFlood(floodDir));
  const during = await time();
  const got = floods.reduce((n, f) => n + f.got, 0);
  for (const f of floods) await f.stop();
  return { quiet, during, floodBytes: got };
}

async function echoes(typistDir, floodDir, keys) {
  const z = window.__ZORVIK__;
  let text = "";
  let waiter = null;
  const id = await z.invoke("create_pty", { projectId: "bench", projectPath: typistDir, rows: 24, cols: 80 });
  const unlisten = await z.listen("pty-output-" + id, (e) => {
    for (const b of e.payload) text += String.fromCharCode(b);
    if (waiter && text.indexOf(waiter.key, waiter.from) >= 0) { const w = waiter; waiter = null; w.resolve(performance.now()); }
  });
  const t = Date.now();
  while (!text.includes("READY")) {
    if (Date.now() - t > 10000) throw new Error("no READY from the typist");
    await new Promise((r) => setTimeout(r, 10));
  }
  const type = async (n) => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const key = String.fromCharCode(97 + (i % 26));
      const arrived = new Promise((resolve) => { waiter = { key, from: text.length, resolve }; });
      const t0 = performance.now();
      const reply = z.invoke("write_pty", { ptyId: id, data: [key.charCodeAt(0)] });
      out.push((await arrived) - t0);
      await reply;
    }
    return out;
  };
  await type(50);
  const quiet = await type(keys);
  const flood = await window.__benchStartFlood(floodDir);
  const during = await type(keys);
  await flood.stop();
  unlisten();
  await z.invoke("close_pty", { ptyId: id });
  return { quiet, during };
}

// The app and its web processes (not the driver, nor the programs in its terminals).
function appProcesses(home) {
  return processesWithHome(home).filter((pid) => {
    try {
      return /^(zorvik|WebKitWebProces|WebKitNetworkPr)/.test(fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim());
    } catch { return false; }
  });
}

// Total PSS in KiB; `by` (when given) keeps each process's highest figure, by name.
function pssKiB(pids, by) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      if (!m) continue;
      total += Number(m[1]);
      if (by) {
        const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
        by[name] = Math.max(by[name] || 0, Number(m[1]));
      }
    } catch { /* gone */ }
  }
  return total;
}

async function memoryDuringFlood(app, dir, expected) {
  const pids = appProcesses(app.dirs.home);
  const r0 = await app.session.run(async (d) => {
    const z = window.__ZORVIK__;
    const s = { got: 0 };
    s.id = await z.invoke("create_pty", { projectId: "bench", projectPath: d, rows: 24, cols: 80 });
    let ready;
    const readyP = new Promise((r) => { ready = r; });
    s.unlisten = await z.listen("pty-output-" + s.id, (e) => { s.got += e.payload.length; if (s.got >= 1) ready(); });
    await readyP;
    window.__benchMem = s;
    return s.id;
  }, dir);
  if (!r0.ok) throw new Error(JSON.stringify(r0.error));
  const idleSamples = [];
  const idleBy = {}, peakBy = {};
  for (let i = 0; i < 10; i++) { idleSamples.push(pssKiB(pids, idleBy)); await new Promise((r) => setTimeout(r, 100)); }
  const idle = median(idleSamples);
  let peak = idle;
  const timer = setInterval(() => { peak = Math.max(peak, pssKiB(pids, peakBy)); }, 50);
  const r = await app.session.run(async (want) => {
    const z = window.__ZORVIK__;
    const s = window.__benchMem;
    const t0 = performance.now();
    await z.invoke("write_pty", { ptyId: s.id, data: [10] });
    while (s.got < want + 1) await new Promise((res) => setTimeout(res, 20));
    const seconds = (performance.now() - t0) / 1000;
    s.unlisten();
    await z.invoke("close_pty", { ptyId: s.id });
    return seconds;
  }, expected);
  clearInterval(timer);
  peak = Math.max(peak, pssKiB(pids));
  if (!r.ok) throw new Error(JSON.stringify(r.error));
  const rises = Object.keys(peakBy).map((k) => `${k} +${((peakBy[k] - (idleBy[k] || 0)) / 1024).toFixed(0)}`);
  return { idle, peak, seconds: r.value, rises };
}

async function run(app, fn, ...args) {
  const r = await app.session.run(fn, ...args);
  if (!r.ok) throw new Error(JSON.stringify(r.error));
  return r.value;
}

const env = await startEnvironment();
try {
  const app = await env.launch({ env: { SHELL: dispatcher } });
  await app.session.setTimeouts({ script: 600000 });
  await run(app, installHelpers);

  if (ONLY.has("throughput")) {
    const lines = 300000;
    const cases = [
      { name: "file of 100-character lines", dirs: [program(`exec cat '${linesFile(lines)}'`)], each: lines * 102 },
      { name: "yes", dirs: [program("yes | head -c 8000000")], each: 12000000 },
      { name: "10 sessions, 100-character lines", dirs: Array.from({ length: 10 }, () => program(`exec cat '${linesFile(40000)}'`)), each: 40000 * 102 },
    ];
    console.log(`terminal output to the page's listener, median of ${RUNS} rounds`);
    for (const c of cases) {
      const raw = [], page = [];
      for (let i = 0; i < RUNS; i++) {
        raw.push(rawFlood(c.dirs, c.each));
        page.push(await run(app, pageFlood, c.dirs, c.each));
      }
      const total = c.each * c.dirs.length;
      const r = mbs(total, median(raw)), p = mbs(total, median(page));
      console.log(`  ${c.name.padEnd(34)} raw ${r.toFixed(1).padStart(6)} MB/s  page ${p.toFixed(1).padStart(6)} MB/s  ratio ${(p / r).toFixed(2)}x (target >= 0.5x)`);
    }
  }

  const floodDir = program(`while :; do cat '${linesFile(100000)}'; done`);
  if (ONLY.has("roundtrip")) {
    const quiet = [], during = [];
    for (let i = 0; i < RUNS; i++) {
      const v = await run(app, roundTrips, floodDir, 200);
      quiet.push(...v.quiet);
      during.push(...v.during);
    }
    console.log(`command round trip (get_tools_dir), ${quiet.length} calls each`);
    console.log(`  no flood         p50 ${median(quiet).toFixed(1)} ms  p99 ${pct(quiet, 0.99).toFixed(1)} ms`);
    console.log(`  during a flood   p50 ${median(during).toFixed(1)} ms  p99 ${pct(during, 0.99).toFixed(1)} ms (target p99 <= 50 ms)`);
    console.log(`  ratio            p99 ${(pct(during, 0.99) / Math.max(1, pct(quiet, 0.99))).toFixed(2)}x`);
    for (const sessions of [10, 50]) {
      const many = [];
      for (let i = 0; i < RUNS; i++) many.push(...(await run(app, roundTrips, floodDir, 200, sessions)).during);
      console.log(`  ${String(sessions).padStart(2)} sessions flood p50 ${median(many).toFixed(1)} ms  p99 ${pct(many, 0.99).toFixed(1)} ms (target p99 <= 50 ms)`);
    }
  }

  if (ONLY.has("echo")) {
    const typist = path.join(work, `typist`);
    fs.mkdirSync(typist);
    fs.writeFileSync(path.join(typist, "run"), "#!/bin/sh\nstty -icanon\necho READY\nexec cat >/dev/null\n", { mode: 0o755 });
    const quiet = [], during = [], raw = [];
    const mains = () => mainThreadTimes(appProcesses(app.dirs.home));
    const before = mains();
    for (let i = 0; i < RUNS; i++) {
      raw.push(JSON.parse(execFileSync(SELF, ["--raw-echo", typist, "300"], { encoding: "utf8" })));
      const v = await run(app, echoes, typist, floodDir, 300);
      quiet.push(...v.quiet);
      during.push(...v.during);
    }
    const after = mains();
    const rawP99 = median(raw.map((x) => x.p99)) / 1000;
    console.log(`keystroke echo page -> terminal -> page, ${quiet.length} keystrokes each`);
    console.log(`  raw terminal     p50 ${(median(raw.map((x) => x.p50)) / 1000).toFixed(2)} ms  p99 ${rawP99.toFixed(2)} ms`);
    console.log(`  page, no flood   p50 ${median(quiet).toFixed(1)} ms  p99 ${pct(quiet, 0.99).toFixed(1)} ms`);
    console.log(`  page, flood      p50 ${median(during).toFixed(1)} ms  p99 ${pct(during, 0.99).toFixed(1)} ms (target p99 <= 5 ms)`);
    console.log(`  main threads over both, per key: ${describeWaits(before, after, ["zorvik", "WebKitWebProces"], quiet.length + during.length)}`);
  }

  if (ONLY.has("memory")) {
    const lines = 735000;  // 75 MB through the terminal
    const dir = program(`exec cat '${linesFile(lines)}'`);
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await memoryDuringFlood(app, dir, lines * 102));
    const rise = median(runs.map((r) => r.peak - r.idle)) / 1024;
    console.log(`memory (PSS of app and web processes) during a ${(lines * 102 / 1e6).toFixed(0)} MB flood`);
    console.log(`  idle ${(median(runs.map((r) => r.idle)) / 1024).toFixed(1)} MiB  peak ${(median(runs.map((r) => r.peak)) / 1024).toFixed(1)} MiB  rise ${rise.toFixed(1)} MiB (target <= 64 MB)  flood ${mbs(lines * 102, median(runs.map((r) => r.seconds))).toFixed(1)} MB/s`);
    console.log(`  highest rise by process, MiB: ${runs.map((r) => r.rises.join(", ")).join(" | ")}`);
  }
  await app.stop();
} finally {
  await env.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
