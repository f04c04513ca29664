// Terminal output through the real window. Each figure stands beside its floor from the same
// run, rounds alternating so that drift hits both; medians are printed.
//   throughput: bytes/s at the page's listener from sessions flooding their terminals (a file
//     of 100-character lines; `yes`; ten sessions at once) against one thread reading the same
//     programs on raw pseudo-terminals with the same line settings, and against a bare page
//     taking the same programs' output in calls of 256 KiB (its floor); ratios per round as
//     min / median / max, and the bytes a call carried in the app and the bare page;
//   round trip: a trivial command from the page while a session floods, against the same
//     calls with no flood; then while 10 and 50 sessions flood (target p99 <= 50 ms);
//   sessions: the same calls, and how late a 10 ms timer of the page fires, while 1, 10 and 50
//     terminal sessions of the workbench flood (the interface's own session code writing into
//     real terminal widgets with the workbench's options: one drawn over the workbench's
//     terminal, the others hidden), beside plain listeners of as many sessions in the same
//     window, rounds alternating; ZORVIK_BENCH_BASELINE=<binary> adds another build's window
//     to each round, for a change measured old against new;
//   echo: a keystroke from the page to a terminal and its echo back to the page while another
//     session floods, against a raw terminal's echo (target p99 <= 5 ms);
//   memory: PSS of the app and its web processes during a 75 MB flood, above idle (target
//     <= 64 MB).
// BENCH_ONLY=throughput,roundtrip,sessions,echo,memory picks parts; BENCH_RUNS sets the rounds (3).
// BENCH_CEILING=1 adds to each throughput case the bare page with other calls (64 KiB to 4 MiB,
// two or four in flight, or texts left undecoded): how far this transport goes at all here.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { APP_BINARY, invoke, makeDirs, processesWithHome, startEnvironment } from "../tests/e2e/lib/harness.mjs";
import { appEnv, floorEnv, waitForScreen, waitInPage, writeStoredSession } from "../tests/e2e/ui_support/screens.mjs";
import { writeFinishedToolchain } from "../tests/e2e/ui_support/workbench.mjs";
import { describeWaits, mainThreadTimes } from "./sched.mjs";

const RUNS = Math.max(1, Number(process.env.BENCH_RUNS || 3));
const ONLY = new Set((process.env.BENCH_ONLY || "throughput,roundtrip,sessions,echo,memory").split(","));
const SELF = path.join(process.env.ZORVIK_BENCH_DIR, "bench_terminal_stream");
const BARE = path.join(process.env.ZORVIK_BENCH_DIR, "bench_terminal_stream_bare_window");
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

// The same programs read into a bare page in this display (bench_terminal_stream_bare_window).
function barePageFlood(display, dirs, expected, calls = {}) {
  const d = makeDirs("zorvik-bench-floor-");
  try {
    const out = execFileSync(BARE, [String(expected), ...dirs], {
      encoding: "utf8", stdio: ["ignore", "pipe", "inherit"],
      env: { ...floorEnv(display, d), ...calls },
    });
    return JSON.parse(out);
  } finally {
    fs.rmSync(d.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// In the page: opens one session per directory, listens, waits for each "R", then starts them
// all and times until every listener has `expected` more bytes.
// Resolves to the seconds and how many calls brought the bytes: a call's events run in one
// task, so the first listener of each call counts it and a microtask ends it.
async function pageFlood(dirs, expected) {
  const z = window.__ZORVIK__;
  const sessions = [];
  let sizes = [], events = 0, inCall = false;
  for (const dir of dirs) {
    const s = { got: 0, ready: null, done: null };
    s.readyP = new Promise((r) => { s.ready = r; });
    s.doneP = new Promise((r) => { s.done = r; });
    s.id = await z.invoke("create_pty", { projectId: "bench", projectPath: dir, rows: 24, cols: 80 });
    s.unlisten = await z.listen("pty-output-" + s.id, (e) => {
      if (!inCall) {
        inCall = true;
        sizes.push(0);
        queueMicrotask(() => { inCall = false; });
      }
      sizes[sizes.length - 1] += e.payload.length;
      events++;
      s.got += e.payload.length;
      if (s.got >= 1) s.ready();
      if (s.got >= expected + 1) s.done();
    });
    sessions.push(s);
  }
  await Promise.all(sessions.map((s) => s.readyP));
  const t0 = performance.now();
  sizes = [];
  events = 0;
  for (const s of sessions) await z.invoke("write_pty", { ptyId: s.id, data: "Cg==" });
  await Promise.all(sessions.map((s) => s.doneP));
  const seconds = (performance.now() - t0) / 1000;
  const calls = sizes.length, perCall = events / calls;
  sizes.sort((a, b) => a - b);
  const at = (p) => sizes[Math.min(calls - 1, Math.floor(calls * p))];
  for (const s of sessions) { s.unlisten(); await z.invoke("close_pty", { ptyId: s.id }); }
  return { seconds, calls, perCall, spread: [at(0.1), at(0.5), at(0.9)] };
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
    await z.invoke("write_pty", { ptyId: f.id, data: "Cg==" });
    await flowingP;
    f.stop = async () => { f.unlisten(); await z.invoke("close_pty", { ptyId: f.id }); };
    return f;
  };

  // `calls` sequential round trips of a trivial command, and meanwhile how late each tick of
  // a 10 ms timer chain fires.
  window.__benchTimeCalls = async (calls) => {
    const z = window.__ZORVIK__;
    const late = [];
    let ticking = true;
    let due = performance.now() + 10;
    const tick = () => {
      const now = performance.now();
      late.push(now - due);
      if (!ticking) return;
      due = now + 10;
      setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
    const out = [];
    for (let i = 0; i < calls; i++) {
      const t0 = performance.now();
      await z.invoke("get_tools_dir", {});
      out.push(performance.now() - t0);
    }
    ticking = false;
    return { calls: out, late };
  };

  // Opens one terminal session per directory as the workbench does (its session code and its
  // widget with its options), the first drawn over the workbench's terminal, the others in
  // hidden boxes.
  window.__benchStartTerminals = async (dirs) => {
    const host = document.querySelector('[data-testid="terminal"]');
    const Session = host.session.constructor;
    const Terminal = host.terminal.constructor;
    const { fontSize, fontFamily, cursorBlink, allowProposedApi, theme } = host.terminal.options;
    const rect = host.getBoundingClientRect();
    const all = [];
    for (const [i, dir] of dirs.entries()) {
      const box = document.createElement("div");
      box.className = host.className;
      if (i === 0) {
        Object.assign(box.style, {
          position: "fixed", left: `${rect.left}px`, top: `${rect.top}px`,
          width: `${rect.width}px`, height: `${rect.height}px`, zIndex: 1000,
        });
      } else {
        box.style.display = "none";
      }
      document.body.appendChild(box);
      const term = new Terminal({ fontSize, fontFamily, cursorBlink, allowProposedApi, theme, rows: host.terminal.rows, cols: host.terminal.cols });
      term.open(box);
      const t = { parsed: 0, box, term };
      const write = term.write.bind(term);
      term.write = (data, cb) => write(data, () => { t.parsed += data.length; cb?.(); });
      // The session types the agent's launch line, which the program reads to start its flood.
      t.session = new Session({ projectId: "bench", projectPath: dir, template: "codex", widget: term, onPtyId: () => {} });
      await t.session.start();
      all.push(t);
    }
    return {
      parsed: () => all.reduce((n, t) => n + t.parsed, 0),
      // Every session has parsed `bytes` of its flood.
      flowing: (bytes) => all.every((t) => t.parsed >= bytes),
      each: () => all.map((t) => t.parsed),
      stop: async () => {
        for (const t of all) {
          t.session.dispose();
          t.term.dispose();
          t.box.remove();
        }
      },
    };
  };
}

// In the page: starts `sessions` floods through plain listeners or through terminals, kept as
// window.__benchFloods.
async function startSessions(kind, floodDir, sessions) {
  if (kind === "plain") {
    const floods = [];
    for (let i = 0; i < sessions; i++) floods.push(await window.__benchStartFlood(floodDir));
    window.__benchFloods = {
      taken: () => floods.reduce((n, f) => n + f.got, 0),
      each: () => floods.map((f) => f.got),
      flowing: () => true,
      stop: async () => { for (const f of floods) await f.stop(); },
    };
  } else {
    const t = await window.__benchStartTerminals(Array(sessions).fill(floodDir));
    window.__benchFloods = t;
    t.taken = t.parsed;
  }
}

// In the page: the round trips and the timer's lateness; MB/s the floods had taken meanwhile.
async function timeSessions(calls) {
  const f = window.__benchFloods;
  const b0 = f.taken(), e0 = f.each(), t0 = performance.now();
  const v = await window.__benchTimeCalls(calls);
  const moved = f.each().filter((n, i) => n > e0[i]).length;
  return { ...v, moved, mbs: (f.taken() - b0) / ((performance.now() - t0) / 1000) / 1e6 };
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
      const reply = z.invoke("write_pty", { ptyId: id, data: btoa(key[0]) });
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
    await z.invoke("write_pty", { ptyId: s.id, data: "Cg==" });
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

// The app on its workbench with one project open, its terminal there; `binary` picks the build.
async function launchWorkbench(env, binary) {
  const dirs = makeDirs("zorvik-bench-sessions-");
  writeStoredSession(dirs);
  // The toolchain is set up without a Go, so no dev server competes with the measurement.
  writeFinishedToolchain(dirs, { linkGo: false });
  const app = await env.launch({ env: appEnv({ SHELL: dispatcher }), dirs, binary });
  await app.session.setTimeouts({ script: 600000 });
  // A flooded page may take minutes over one script; the driver's own limit is the one above.
  app.session.timeoutMs = 600000;
  await waitInPage(app.session, () => Boolean(window.__ZORVIK__), 20000);
  await waitForScreen(app.session, "main");
  const project = await must(invoke(app.session, "create_project", { name: "bench", template: "codex" }));
  // The workbench's own terminal stays quiet.
  fs.writeFileSync(path.join(project.path, "run"), "#!/bin/sh\nexec cat >/dev/null\n", { mode: 0o755 });
  const prefs = await must(invoke(app.session, "load_preferences"));
  await must(invoke(app.session, "save_preferences", { preferences: { ...prefs, last_active_project_id: project.id, onboarding_completed: true } }));
  await app.session.run(() => setTimeout(() => location.reload(), 0));
  for (let tries = 0; ; tries++) {
    try {
      await waitInPage(app.session, () => Boolean(window.__ZORVIK__ && document.querySelector('[data-testid="terminal"]')?.session), 20000);
      break;
    } catch (e) {
      if (tries >= 20 || !/frame|unload/i.test(String(e))) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  await run(app, installHelpers);
  return app;
}

async function manySessions(env, floodDir) {
  const builds = [["new", APP_BINARY]];
  if (process.env.ZORVIK_BENCH_BASELINE) builds.unshift(["old", process.env.ZORVIK_BENCH_BASELINE]);
  const counts = (process.env.BENCH_SESSIONS || "1,10,50").split(",").map(Number);
  const kinds = ["plain", "terminals"];
  const calls = 200;
  const got = {};
  for (let round = 0; round < RUNS; round++) {
    // Alternate which build and which kind go first.
    for (const [build, binary] of round % 2 ? builds.slice().reverse() : builds) {
      const app = await launchWorkbench(env, binary);
      try {
        for (const n of counts) {
          for (const kind of round % 2 ? kinds.slice().reverse() : kinds) {
            const key = `${build} ${kind} ${n}`;
            await run(app, startSessions, kind, floodDir, n);
            // A build that starves some sessions never has them all flowing: it is timed
            // after a while all the same, and the count of sessions served meanwhile shows it.
            await waitInPage(app.session, () => window.__benchFloods.flowing(64 * 1024), 30000).catch(() => {});
            const before = mainThreadTimes(appProcesses(app.dirs.home));
            const v = await run(app, timeSessions, calls);
            const after = mainThreadTimes(appProcesses(app.dirs.home));
            await run(app, () => window.__benchFloods.stop());
            got[key] ??= { calls: [], late: [], mbs: [], moved: [], waits: [] };
            got[key].waits.push(describeWaits(before, after, ["zorvik", "WebKitWebProces"], calls, "/call"));
            got[key].moved.push(v.moved);
            got[key].calls.push(...v.calls);
            got[key].late.push(...v.late);
            got[key].mbs.push(v.mbs);
          }
        }
      } finally {
        await app.stop();
      }
    }
  }
  console.log(`command round trip (get_tools_dir) and a 10 ms timer's lateness while sessions flood, ${calls * RUNS} calls each`);
  console.log(`  plain: listeners that take the bytes (the floor); terminals: the workbench's session code into real widgets, one drawn`);
  for (const n of counts) {
    for (const [build] of builds) {
      for (const kind of kinds) {
        const g = got[`${build} ${kind} ${n}`];
        const label = `${builds.length > 1 ? build + " " : ""}${kind}, ${n} flooding`;
        console.log(`  ${label.padEnd(26)} p50 ${median(g.calls).toFixed(1).padStart(6)} ms  p99 ${pct(g.calls, 0.99).toFixed(1).padStart(6)} ms` +
          `  timer late p99 ${pct(g.late, 0.99).toFixed(1).padStart(6)} ms max ${Math.max(...g.late).toFixed(1).padStart(6)} ms  taken ${median(g.mbs).toFixed(1).padStart(5)} MB/s` +
          ` by ${Math.min(...g.moved)}-${Math.max(...g.moved)} sessions`);
        console.log(`      main threads: ${g.waits.join(" | ")}`);
      }
    }
  }
  console.log(`  (target: the terminals' p99 <= 50 ms with 10 and with 50 flooding)`);
}

async function must(promise) {
  const r = await promise;
  if (!r.ok) throw new Error(JSON.stringify(r.error));
  return r.value;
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
    // Each ratio is taken within a round (the three runs back to back), then summed up.
    const spread = (x) => `${Math.min(...x).toFixed(2)} / ${median(x).toFixed(2)} / ${Math.max(...x).toFixed(2)}`;
    console.log(`terminal output to the page's listener, ${RUNS} rounds on ${os.availableParallelism()} cores; MB/s are medians, ratios min / median / max of the rounds'`);
    console.log(`  (targets: app/raw >= 0.85x on four quiet cores, app/bare >= 0.95x; bare: 256 KiB calls, two in flight)`);
    const ceiling = process.env.BENCH_CEILING ? [
      ["64 KiB x4", { FLOOR_CALL_KIB: "64", FLOOR_IN_FLIGHT: "4" }],
      ["256 KiB x2 undecoded", { FLOOR_DECODE: "0" }],
      ["1 MiB x2", { FLOOR_CALL_KIB: "1024" }],
      ["1 MiB x4", { FLOOR_CALL_KIB: "1024", FLOOR_IN_FLIGHT: "4" }],
      ["4 MiB x2", { FLOOR_CALL_KIB: "4096" }],
    ] : [];
    for (const c of cases) {
      const raw = [], bare = [], page = [], others = ceiling.map(() => []);
      for (let i = 0; i < RUNS; i++) {
        raw.push(rawFlood(c.dirs, c.each));
        bare.push(barePageFlood(env.display, c.dirs, c.each));
        for (const [k, [, calls]] of ceiling.entries()) others[k].push(barePageFlood(env.display, c.dirs, c.each, calls).seconds);
        page.push(await run(app, pageFlood, c.dirs, c.each));
      }
      const total = c.each * c.dirs.length;
      const rate = (s) => mbs(total, median(s));
      const r = rate(raw), b = rate(bare.map((x) => x.seconds)), p = rate(page.map((x) => x.seconds));
      const kib = (x) => (total / median(x.map((v) => v.calls)) / 1024).toFixed(0);
      console.log(`  ${c.name.padEnd(34)} raw ${r.toFixed(1).padStart(6)}  bare page ${b.toFixed(1).padStart(6)}  app ${p.toFixed(1).padStart(6)} MB/s` +
        `  KiB a call: bare ${kib(bare)} app ${kib(page)}`);
      const last = page[page.length - 1];
      console.log(`    app's last round: calls of p10 / p50 / p90 ${last.spread.map((n) => (n / 1024).toFixed(0)).join(" / ")} KiB, ${last.perCall.toFixed(1)} events a call`);
      const ratio = (a, d) => a.map((s, i) => d[i] / s);
      console.log(`    app/raw ${spread(ratio(page.map((x) => x.seconds), raw))}x` +
        `  bare/raw ${spread(ratio(bare.map((x) => x.seconds), raw))}x` +
        `  app/bare ${spread(ratio(page.map((x) => x.seconds), bare.map((x) => x.seconds)))}x`);
      if (ceiling.length) {
        console.log(`    bare/raw with other calls: ${ceiling.map(([name], k) => `${name} ${spread(ratio(others[k], raw))}x`).join(", ")}`);
      }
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
  // Its own windows: one copy of the app runs at a time.
  if (ONLY.has("sessions")) await manySessions(env, floodDir);
} finally {
  await env.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
