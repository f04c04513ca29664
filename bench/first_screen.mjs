// Start-up in the real window: from the process's start to the interface's first screen
// painted, against the same shell started on its built-in blank page, in one run. Launches
// alternate between the two, each in fresh directories; one warm-up of each is not counted.
//
// Process start is taken by a wrapper that the driver starts in place of the app: it records
// the wall clock and execs the app in the same process. Both pages are timed the same way, by
// their first contentful paint (the page's clock is the wall clock too): the interface's
// index.html carries the loading screen, which paints before the module has run.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const RUNS = Math.max(5, Number(process.env.BENCH_RUNS || 7));
const REAL = process.env.ZORVIK_BINARY;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-start-"));
const wrapper = path.join(work, "zorvik");
fs.writeFileSync(wrapper, `#!/bin/bash
printf '%s\\n' "$EPOCHREALTIME" > "$ZORVIK_BENCH_SPAWN"
exec "$ZORVIK_BENCH_REAL" "$@"
`, { mode: 0o755 });
process.env.ZORVIK_BINARY = wrapper;
const { startEnvironment } = await import("../tests/e2e/lib/harness.mjs");

// Waits (bounded) for the page's first contentful paint; returns its wall-clock time in ms,
// the navigation start, and the screens in the page at that point.
function firstPaint() {
  return new Promise((resolve, reject) => {
    const done = (entry) => resolve({
      paint: performance.timeOrigin + entry.startTime,
      navigation: performance.timeOrigin,
      screens: [...document.querySelectorAll("[data-screen]")].map((e) => e.dataset.screen),
      url: location.pathname,
    });
    const found = performance.getEntriesByName("first-contentful-paint")[0];
    if (found) return done(found);
    const timer = setTimeout(() => reject(new Error("no contentful paint in 20 s")), 20000);
    new PerformanceObserver((list, observer) => {
      const entry = list.getEntriesByName("first-contentful-paint")[0];
      if (!entry) return;
      observer.disconnect();
      clearTimeout(timer);
      done(entry);
    }).observe({ type: "paint", buffered: true });
  });
}

async function measure(env, blank, n) {
  const spawnFile = path.join(work, `spawn-${n}`);
  const app = await env.launch({
    args: blank ? ["--start-path=/__blank"] : [],
    env: { ZORVIK_BENCH_REAL: REAL, ZORVIK_BENCH_SPAWN: spawnFile },
  });
  try {
    const r = await app.session.run(firstPaint);
    if (!r.ok) throw new Error(JSON.stringify(r.error));
    const v = r.value;
    if (blank ? v.url !== "/__blank" : !v.screens.some((s) => s === "loading" || s === "welcome")) {
      throw new Error(`unexpected page: ${JSON.stringify(v)}`);
    }
    const spawned = Number(fs.readFileSync(spawnFile, "utf8")) * 1000;
    return { total: v.paint - spawned, toNavigation: v.navigation - spawned, screens: v.screens };
  } finally {
    await app.stop();
  }
}

const median = (x) => {
  const s = x.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const env = await startEnvironment();
try {
  await measure(env, true, "warm-blank");
  await measure(env, false, "warm-app");
  const app = [], blank = [];
  for (let i = 0; i < RUNS; i++) {
    // Alternate the order so that drift over the run hits both.
    for (const isBlank of i % 2 ? [true, false] : [false, true]) {
      (isBlank ? blank : app).push(await measure(env, isBlank, i));
    }
  }
  const ms = (x) => `${x.toFixed(0)} ms`;
  const line = (name, xs) => {
    const totals = xs.map((x) => x.total);
    console.log(`  ${name}: median ${ms(median(totals))} (min ${ms(Math.min(...totals))}, ` +
      `max ${ms(Math.max(...totals))}; to navigation start ${ms(median(xs.map((x) => x.toNavigation)))})`);
  };
  console.log(`start-up to first paint in the real window, ${RUNS} launches each`);
  line(`first screen (${[...new Set(app.flatMap((x) => x.screens))].join("/")})`, app);
  line("blank page, same shell", blank);
  const ratio = median(app.map((x) => x.total)) / median(blank.map((x) => x.total));
  console.log(`  ratio: ${ratio.toFixed(2)}x (target <= 1.2x)`);
} finally {
  await env.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
