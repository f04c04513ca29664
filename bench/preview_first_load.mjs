// The preview's start in the real window: from "Start server" in the projects sidebar to the
// preview frame's first load of the project's page, beside `go run .` of a copy of the same
// project started directly, until its first answer, alternating in one run (warm build cache
// for both: the first start of each is not counted).
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { freePort, startEnvironment } from "../tests/e2e/lib/harness.mjs";
import { waitInPage } from "../tests/e2e/ui_support/screens.mjs";
import { createFirstProject, goProjectEnv, removeGoCache, workbenchDirs } from "../tests/e2e/ui_support/workbench.mjs";

const RUNS = Math.max(3, Number(process.env.BENCH_RUNS || 7));

async function ok(promise) {
  const r = await promise;
  if (!r.ok) throw new Error(`page script failed: ${JSON.stringify(r.error)}`);
  return r.value;
}

const median = (x) => {
  const s = x.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const answers = (port) => new Promise((resolve) => {
  const req = http.get({ host: "127.0.0.1", port, path: "/" }, (res) => {
    res.resume();
    resolve(res.statusCode === 200);
  });
  req.on("error", () => resolve(false));
});

const goCache = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-gocache-"));
const env = await startEnvironment();
const dirs = workbenchDirs();
const appEnv = goProjectEnv(goCache);
const app = await env.launch({ env: appEnv, dirs });
const session = app.session;

// Through the app: stopped first, then the sidebar's start button; timed in the page.
async function viaPreview(project) {
  await ok(session.run((id) => { document.querySelector(`li[data-project-id="${id}"] [aria-label="Stop server"]`).click(); return true; }, project.id));
  await waitInPage(session, () => document.querySelector("[data-testid=preview-stopped]") && document.querySelector('[aria-label="Start server"]'));
  while (await answers(project.port)) await new Promise((r) => setTimeout(r, 10));
  // The server's own first answer, seen from outside the app, tells the page's share apart.
  const n0 = performance.now();
  let served = null;
  (async () => {
    while (!(await answers(project.port))) await new Promise((r) => setTimeout(r, 5));
    served = performance.now() - n0;
  })();
  const r = await ok(session.run((id) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the preview never loaded")), 60000);
    const marks = {};
    const observer = new MutationObserver(() => {
      if (!marks.starting && document.querySelector("[data-testid=preview-starting]")) marks.starting = performance.now() - t0;
      const frame = document.querySelector('[data-testid=preview-ready] iframe[title="Preview"]');
      if (!frame || frame.dataset.benchWatched) return;
      frame.dataset.benchWatched = "1";
      marks.ready = performance.now() - t0;
      frame.addEventListener("load", () => {
        clearTimeout(timer);
        observer.disconnect();
        resolve({ total: performance.now() - t0, starting: marks.starting, ready: marks.ready });
      }, { once: true });
    });
    observer.observe(document.body, { childList: true, subtree: true });
    const t0 = performance.now();
    document.querySelector(`li[data-project-id="${id}"] [aria-label="Start server"]`).click();
  }), project.id));
  while (served === null) await new Promise((res) => setTimeout(res, 5));
  return { ...r, served };
}

// Directly: `go run .` in a copy of the project, with the toolchain and environment that the
// app gives its servers.
const tools = path.join(dirs.appData, "tools");
async function bareGoRun(dir) {
  const port = await freePort();
  const t0 = performance.now();
  const child = spawn(path.join(tools, "go", "bin", "go"), ["run", "."], {
    cwd: dir,
    env: { ...process.env, ...appEnv, GOROOT: path.join(tools, "go"), GOPATH: path.join(tools, "gopath"), PORT: String(port) },
    stdio: "ignore",
    detached: true,
  });
  try {
    const end = Date.now() + 60000;
    while (!(await answers(port))) {
      if (Date.now() > end || child.exitCode !== null) throw new Error("go run . never answered");
      await new Promise((r) => setTimeout(r, 5));
    }
    return performance.now() - t0;
  } finally {
    const gone = new Promise((r) => child.once("exit", r));
    process.kill(-child.pid, "SIGKILL");
    await gone;
  }
}

try {
  const project = await createFirstProject(session, "Preview Bench");
  await waitInPage(session, () => document.querySelector("[data-testid=preview-ready] iframe"), 60000);
  // The centre pane shows the chat: the terminal would keep restarting an agent that is not
  // installed here, which is no part of the preview's cost.
  await ok(session.run(() => { document.querySelector('[aria-label="Chat"]').click(); return true; }));
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-bare-"));
  fs.cpSync(project.path, copy, { recursive: true, filter: (p) => !p.includes(`${path.sep}.git`) });
  await bareGoRun(copy);
  await viaPreview(project);
  const ours = [], bare = [];
  for (let i = 0; i < RUNS; i++) {
    for (const which of i % 2 ? ["bare", "ours"] : ["ours", "bare"]) {
      if (which === "ours") ours.push(await viaPreview(project));
      else bare.push(await bareGoRun(copy));
    }
  }
  fs.rmSync(copy, { recursive: true, force: true });
  const ms = (x) => `${x.toFixed(0)} ms`;
  const line = (name, xs) => console.log(`  ${name}: median ${ms(median(xs))} (min ${ms(Math.min(...xs))}, max ${ms(Math.max(...xs))})`);
  console.log(`preview start in the real window, ${RUNS} starts each`);
  line("Start server to the preview frame's first load", ours.map((x) => x.total));
  console.log(`    of which: start answered ("Starting server...") ${ms(median(ours.map((x) => x.starting)))}, ` +
    `server answered the poll ${ms(median(ours.map((x) => x.ready)))}; the server's first answer seen from outside ` +
    `${ms(median(ours.map((x) => x.served)))}`);
  line("`go run .` to its first answer", bare);
  console.log(`  ratio: ${(median(ours.map((x) => x.total)) / median(bare)).toFixed(2)}x (target <= 1.3x); ` +
    `the server's own start through the app against \`go run .\`: ${(median(ours.map((x) => x.served)) / median(bare)).toFixed(2)}x`);
} finally {
  await app.stop();
  await env.stop();
  removeGoCache(goCache);
}
