// The window half of bench_terminal_window (see terminal_window.cpp): the app with a finished
// toolchain status, a saved session and the first-run guide dismissed, two projects whose
// terminals run the benchmark's typist, every figure taken in the page. Beside the echo it
// prints the same keys with the terminal not drawn (what drawing each echo adds) and how long
// the app's and the web process's main threads waited for a CPU meanwhile; then real key presses
// into the chat box; then the floor (bench_terminal_bare_window: the same widget in a bare
// window, echoing natively) with the same keys. All of it on both of WebKit's render paths.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const { startEnvironment, makeDirs, invoke, processesWithHome } = await import("../tests/e2e/lib/harness.mjs");
const { mainThreadTimes, describeWaits } = await import("./sched.mjs");
const { appEnv, waitForScreen, waitInPage, writeStoredSession } = await import("../tests/e2e/ui_support/screens.mjs");

const KEYS = Number(process.env.ZORVIK_BENCH_KEYS || 1500);
const WARMUP = Number(process.env.ZORVIK_BENCH_WARMUP || 50);
const RAW = { p50: Number(process.env.ZORVIK_BENCH_RAW_P50_US) / 1000, p99: Number(process.env.ZORVIK_BENCH_RAW_P99_US) / 1000 };

const quantile = (xs, q) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * q))];
};
const ms = (x) => `${x.toFixed(3).padStart(8)} ms`;

async function must(promise) {
  const r = await promise;
  if (!r.ok) throw new Error(JSON.stringify(r.error));
  return r.value;
}

// Marks the toolchain as set up without a Go, so no dev server competes with the measurement.
function prepare(dirs) {
  writeStoredSession(dirs);
  const tools = path.join(dirs.appData, "tools");
  fs.mkdirSync(tools, { recursive: true });
  const done = Object.fromEntries(["go", "node", "codex", "gemini", "flyctl", "ko", "claude"].map((t) => [t, true]));
  fs.writeFileSync(path.join(tools, "setup-status.json"), JSON.stringify(done));
}

// Types `n + warm` keys into the terminal; each waits for its echo to be parsed into the buffer.
function typeAndTime(n, warm) {
  const term = document.querySelector('[data-testid="terminal"]').terminal;
  const write = term.write;
  let waiting = null;
  let arrived = 0;
  term.write = function (data, cb) {
    arrived = performance.now();
    return write.call(this, data, () => {
      cb?.();
      waiting?.(data);
    });
  };
  return (async () => {
    const out = [];
    try {
      for (let i = 0; i < warm + n; i++) {
        const code = 97 + (i % 26);
        const echoed = new Promise((resolve) => {
          waiting = (data) => {
            if (Array.prototype.includes.call(data, code)) resolve();
          };
        });
        const t0 = performance.now();
        term.input(String.fromCharCode(code), true);
        await echoed;
        if (i >= warm) out.push([performance.now() - t0, arrived - t0]);
      }
    } finally {
      term.write = write;
      waiting = null;
    }
    return out;
  })();
}

// Sequential round trips of a trivial command for `forMs`; with `bytes`, also counts what the
// terminal is given meanwhile.
function roundTrips(forMs) {
  const term = document.querySelector('[data-testid="terminal"]')?.terminal;
  let bytes = 0;
  const write = term?.write;
  if (term) {
    term.write = function (data, cb) {
      bytes += data.length;
      return write.call(this, data, cb);
    };
  }
  return (async () => {
    const out = [];
    const end = performance.now() + forMs;
    try {
      while (performance.now() < end) {
        const t0 = performance.now();
        await window.__ZORVIK__.invoke("get_tools_dir", {});
        out.push(performance.now() - t0);
      }
    } finally {
      if (term) term.write = write;
    }
    return { out, bytes };
  })();
}

let floorInput = null;
async function measure(label, renderEnv) {
console.log(`== ${label}`);
const env = await startEnvironment();
const dirs = makeDirs("zorvik-bench-window-");
prepare(dirs);
const app = await env.launch({ env: appEnv({ SHELL: process.env.ZORVIK_BENCH_SHELL, ...renderEnv }), dirs });
try {
  const { session } = app;
  await session.setTimeouts({ script: 180000 });
  await waitForScreen(session, "main");
  const echo = await must(invoke(session, "create_project", { name: "echo", template: "codex" }));
  const flood = await must(invoke(session, "create_project", { name: "flood", template: "codex" }));
  const prefs = await must(invoke(session, "load_preferences"));
  // The first-run guide's spotlight would be drawn over the terminal at every frame.
  await must(invoke(session, "save_preferences", { preferences: { ...prefs, last_active_project_id: echo.id, onboarding_completed: true } }));
  await session.run(() => setTimeout(() => location.reload(), 0));
  // A wait begun in the old page ends with it; start again until the new page answers.
  for (let tries = 0; ; tries++) {
    try {
      await waitInPage(session, () => Boolean(window.__ZORVIK__ && document.querySelector('[data-testid="terminal"]')?.terminal), 20000);
      break;
    } catch (e) {
      if (tries >= 20 || !/frame|unload/i.test(String(e))) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  // The launch line's echo ends with "done"; start once it has gone by.
  await waitInPage(session, () => {
    const b = document.querySelector('[data-testid="terminal"]').terminal.buffer.active;
    let text = "";
    for (let i = 0; i < b.length; i++) text += b.getLine(i).translateToString(true);
    return text.includes("READY-FOR-KEYS") && text.includes("done");
  }, 20000);

  const rect = await must(session.run(() => {
    const r = document.querySelector('[data-testid="terminal"]').getBoundingClientRect();
    return [Math.round(r.width), Math.round(r.height)];
  }));
  const mains = () => mainThreadTimes(processesWithHome(dirs.home));
  const before = mains();
  const timed = await must(session.run(typeAndTime, KEYS, WARMUP));
  const after = mains();
  const showTerminal = (shown) => { document.querySelector('[data-testid="terminal"]').style.display = shown ? "" : "none"; };
  await must(session.run(showTerminal, false));
  const undrawn = (await must(session.run(typeAndTime, KEYS, WARMUP))).map(([total]) => total);
  await must(session.run(showTerminal, true));
  const keys = timed.map(([total]) => total);
  const arrivals = timed.map(([, arrival]) => arrival);
  const window50 = quantile(keys, 0.5), window99 = quantile(keys, 0.99);
  console.log(`keystroke echo over ${keys.length} keys (key typed -> echo parsed into the terminal buffer; the page clock ticks in 1 ms)`);
  console.log(`  raw pseudo-terminal     p50 ${ms(RAW.p50)}  p99 ${ms(RAW.p99)}`);
  console.log(`  real window             p50 ${ms(window50)}  p99 ${ms(window99)}   (target p99 <= 5 ms)`);
  console.log(`  of which to the page     p50 ${ms(quantile(arrivals, 0.5))}  p99 ${ms(quantile(arrivals, 0.99))}   (the output event reaching the terminal view)`);
  console.log(`  ratio                   p50 ${(window50 / RAW.p50).toFixed(1).padStart(7)}x     p99 ${(window99 / RAW.p99).toFixed(1).padStart(7)}x`);
  console.log(`  terminal not drawn      p50 ${ms(quantile(undrawn, 0.5))}  p99 ${ms(quantile(undrawn, 0.99))}   (the same keys: what drawing each echo adds)`);
  console.log(`  per key while drawn: ${describeWaits(before, after, ["zorvik", "WebKitWebProces"], WARMUP + KEYS)}`);
  floorInput = { rect, p50: window50, p99: window99, work: ranPerKey(before, after, ["zorvik", "WebKitWebProces"]) };

  const idle = (await must(session.run(roundTrips, 3000))).out;
  await session.run((id) => document.querySelector(`[data-project-id="${id}"] button`).click(), flood.id);
  await waitInPage(session, () => {
    const term = document.querySelector('[data-testid="terminal"]')?.terminal;
    return term && term.buffer.active.getLine(0)?.translateToString(true).startsWith("y");
  }, 20000);
  const flooded = await must(session.run(roundTrips, 4000));
  const f99 = quantile(flooded.out, 0.99), i99 = quantile(idle, 0.99);
  console.log(`round trip of get_tools_dir from the page, sequential calls`);
  console.log(`  page idle               p50 ${ms(quantile(idle, 0.5))}  p99 ${ms(i99)}  (${idle.length} calls)`);
  console.log(`  terminal flooded (yes)  p50 ${ms(quantile(flooded.out, 0.5))}  p99 ${ms(f99)}  (${flooded.out.length} calls; ` +
    `${(flooded.bytes / 4 / 1024 / 1024).toFixed(1)} MiB/s into the terminal)   (target p99 < 50 ms)`);
  console.log(`  ratio                   p99 ${(f99 / i99).toFixed(1)}x`);

  await session.run((id) => document.querySelector(`[data-project-id="${id}"] button`).click(), echo.id);
  await chatLag(session, env.display, dirs);
} finally {
  await app.stop();
}
try {
  await bareFloor(env, renderEnv, floorInput);
} finally {
  await env.stop();
}
}

// Milliseconds the named processes' main threads ran per key, together.
function ranPerKey(before, after, names) {
  return names.reduce((sum, n) => sum + (before[n] && after[n] ? (after[n].ran - before[n].ran) / 1e6 : 0), 0) / (WARMUP + KEYS);
}

// The floor: the same widget in a box of the same size in a bare window, echoing natively; the
// same keys timed the same way.
async function bareFloor(env, renderEnv, app) {
  const dirs = makeDirs("zorvik-bench-bare-");
  const binary = path.join(process.env.ZORVIK_BENCH_DIR, "bench_terminal_bare_window");
  const modules = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../ui/node_modules");
  const bare = await env.launch({ binary, args: [`--box=${app.rect[0]}x${app.rect[1]}`],
    env: appEnv({ ZORVIK_BENCH_NODE_MODULES: modules, ...renderEnv }), dirs });
  try {
    await bare.session.setTimeouts({ script: 180000 });
    await waitInPage(bare.session, () => Boolean(document.querySelector('[data-testid="terminal"]')?.terminal), 20000);
    const names = ["bench_terminal_", "WebKitWebProces"];
    const before = mainThreadTimes(processesWithHome(dirs.home));
    const keys = (await must(bare.session.run(typeAndTime, KEYS, WARMUP))).map(([total]) => total);
    const after = mainThreadTimes(processesWithHome(dirs.home));
    const p50 = quantile(keys, 0.5), p99 = quantile(keys, 0.99), work = ranPerKey(before, after, names);
    console.log(`the floor: the same terminal widget and box (${app.rect.join("x")}) in a bare window, echoing natively`);
    console.log(`  bare window             p50 ${ms(p50)}  p99 ${ms(p99)}   main threads ran ${work.toFixed(2)} ms per key`);
    console.log(`  per key: ${describeWaits(before, after, names, WARMUP + KEYS)}`);
    console.log(`  real window / floor     p50 ${(app.p50 / Math.max(p50, 1)).toFixed(1)}x (target <= 2x)  ` +
      `main-thread work ${(app.work / work).toFixed(1)}x (target <= 3x)   (p50s under the page clock's 1 ms count as 1 ms)`);
  } finally {
    await bare.stop();
  }
}

// Real key presses into the chat box at 30 a second; how long after the last key the box
// holds every character, and each main thread's work per key meanwhile.
async function chatLag(session, display, dirs) {
  const CHAT_KEYS = 150;
  await must(session.run(() => [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "Chat").click()));
  await waitInPage(session, () => Boolean(document.querySelector("textarea:not(.xterm-helper-textarea)")), 20000);
  await must(session.run(() => document.querySelector("textarea:not(.xterm-helper-textarea)").focus()));
  const before = mainThreadTimes(processesWithHome(dirs.home));
  execFileSync("xdotool", ["type", "--delay", "33", "abcdefghij".repeat(CHAT_KEYS / 10)], { env: { ...process.env, DISPLAY: display } });
  const sent = Date.now();
  const done = await must(session.run((n) => new Promise((resolve) => {
    const box = document.querySelector("textarea:not(.xterm-helper-textarea)");
    (function poll() { if (box.value.length >= n) requestAnimationFrame(() => resolve(Date.now())); else setTimeout(poll, 1); })();
  }), CHAT_KEYS));
  const after = mainThreadTimes(processesWithHome(dirs.home));
  console.log(`chat message box, ${CHAT_KEYS} real key presses at 30 a second`);
  console.log(`  every character in the box, drawn, ${done - sent} ms after the last key   (target <= 50 ms)`);
  console.log(`  per key: ${describeWaits(before, after, ["zorvik", "WebKitWebProces"], CHAT_KEYS)}`);
}

// Both of WebKit's render paths, one after the other in the same run.
await measure("default renderer", {});
await measure("DMA-BUF renderer off (WEBKIT_DISABLE_DMABUF_RENDERER=1)", { WEBKIT_DISABLE_DMABUF_RENDERER: "1" });
