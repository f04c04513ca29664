// The window half of bench_list_projects: for each store size, projects.json is written by
// another program, left until its times are older than the store's file-time tick, and
// list_projects is called from the page; beside it, in the same page and the same round, the
// page's JSON.parse of the answer's text. Also the first call after the file changed, which
// reads and parses it again. Then the floor in the same round: the same answer's text replied
// by a bare WebKitGTK page's own handler (bench_list_projects_bare_window).
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const { startEnvironment, makeDirs } = await import("../tests/e2e/lib/harness.mjs");
const { appEnv, floorEnv, waitForScreen, writeStoredSession } = await import("../tests/e2e/ui_support/screens.mjs");

const SIZES = [10, 1000, 10000];
const CALLS = 31;
// Past the store's file-time tick (2 s), after which a call serves the kept parse.
const SETTLE_MS = 2500;

function storeText(n) {
  const projects = [];
  for (let i = 0; i < n; i++) {
    projects.push({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      name: `Project ${i}`,
      slug: `project-${i}`,
      path: `/home/someone/.local/share/dev.zorvik.desktop/projects/project-${i}`,
      port: 3100 + (i % 60000),
      template: "claude",
      go_server_pid: null,
      template_version: 3,
      created_at: "2026-01-02T03:04:05.123+00:00",
    });
  }
  return JSON.stringify({ projects, next_port: 3100 + n }, null, 2);
}

// Alternates a call and a parse of its answer's text, CALLS times; means in ms (the page's
// clock ticks in whole milliseconds, so single figures would be 0 or 1).
function timeCalls(calls) {
  return (async () => {
    const call = [], parse = [];
    let first = 0, count = 0, last = "";
    for (let i = 0; i < calls; i++) {
      const t0 = performance.now();
      const list = await window.__ZORVIK__.invoke("list_projects", {});
      const t1 = performance.now();
      if (i === 0) first = t1 - t0;
      const text = JSON.stringify(list);
      const t2 = performance.now();
      JSON.parse(text);
      parse.push(performance.now() - t2);
      call.push(t1 - t0);
      count = list.length;
      if (i === calls - 1) last = text;
    }
    // The first call reads the changed file; the rest are what the page pays after that.
    const mean = (xs) => xs.slice(1).reduce((a, b) => a + b, 0) / (xs.length - 1);
    return { first, call: mean(call), parse: mean(parse), count, text: last };
  })();
}

// The floor's means for the same listing text, from its own page in this display.
function floor(display, text) {
  const dirs = makeDirs("zorvik-bench-floor-");
  const file = `${dirs.root}/listing.json`;
  fs.writeFileSync(file, text);
  const binary = path.join(process.env.ZORVIK_BENCH_DIR, "bench_list_projects_bare_window");
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [`--listing=${file}`, `--calls=${CALLS}`], {
      stdio: ["ignore", "pipe", "inherit"],
      env: floorEnv(display, dirs),
    });
    let out = "";
    child.stdout.on("data", (d) => { out += d; });
    child.once("error", reject);
    child.once("exit", (code) => {
      fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      try {
        if (code !== 0) throw new Error(`the floor exited with ${code}`);
        resolve(JSON.parse(out));
      } catch (e) {
        reject(e);
      }
    });
  });
}

const env = await startEnvironment();
const dirs = makeDirs("zorvik-bench-list-");
writeStoredSession(dirs);
// A finished toolchain status, so the workbench shows and no setup runs beside the calls.
fs.mkdirSync(`${dirs.appData}/tools`, { recursive: true });
fs.writeFileSync(`${dirs.appData}/tools/setup-status.json`,
  JSON.stringify(Object.fromEntries(["go", "node", "codex", "gemini", "flyctl", "ko", "claude"].map((t) => [t, true]))));
const app = await env.launch({ env: appEnv(), dirs });
const ms = (x) => `${x.toFixed(2).padStart(8)} ms`;
try {
  const { session } = app;
  await session.setTimeouts({ script: 300000 });
  await waitForScreen(session, "main");
  console.log(`list_projects from the page, mean of ${CALLS - 1} calls, beside the page's JSON.parse of the same answer`);
  for (const n of SIZES) {
    const file = `${dirs.appData}/projects.json`;
    fs.mkdirSync(dirs.appData, { recursive: true });
    fs.writeFileSync(`${file}.new`, storeText(n));
    fs.renameSync(`${file}.new`, file);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const r = await session.run(timeCalls, CALLS);
    if (!r.ok) throw new Error(JSON.stringify(r.error));
    const { first, call, parse, count, text } = r.value;
    if (count !== n) throw new Error(`listed ${count} of ${n}`);
    const bare = await floor(env.display, text);
    if (bare.count !== n) throw new Error(`the floor listed ${bare.count} of ${n}`);
    console.log(`  ${String(n).padStart(6)} projects: call ${ms(call)}  page's parse ${ms(parse)}  ratio ${(call / parse).toFixed(2)}x` +
      `   first call after the change ${ms(first)}`);
    console.log(`  ${" ".repeat(6)}    floor: call ${ms(bare.call)}  page's parse ${ms(bare.parse)}  ratio ${(bare.call / bare.parse).toFixed(2)}x` +
      `   app/floor ${(call / bare.call).toFixed(2)}x`);
  }
  console.log("  (target at 10,000: ratio <= 2x; the floor is the same text replied by a bare page's handler)");
} finally {
  await app.stop();
  await env.stop();
}
