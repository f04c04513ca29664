// Start-up as a person sees it: from the process's start until the window is visually complete,
// i.e. shows the first frame equal to the one it settles on, for the interface's first screen
// (the welcome screen, on fresh directories) beside the same shell on its built-in blank page,
// on both WebKit render paths and with Mesa's shader cache cold and warm, in one run.
//
// Frames are read from the X server (what is on screen, not what the page thinks it painted) as
// fast as they come back, from the window's first appearance until the page is up and nothing
// has changed for QUIET_MS. Each frame is kept as hashes of its 8x8-pixel tiles; a frame equals
// the final one when at most TOLERANCE_TILES tiles differ (at most 512 pixels: a blinking caret
// or a small spinner, never a line of text or an icon). A frame's time is when it was asked for.
//
// Process start is taken by a wrapper that the driver starts in place of the app: it records
// the wall clock and its pid and execs the app in the same process. Cold cache: a fresh, empty
// MESA_SHADER_CACHE_DIR for each launch; warm: one kept per render path, filled by the warm-up
// launches. Rounds alternate the order of the configurations and of the two pages.
//
// BENCH_RUNS sets the rounds (default 5); BENCH_FRAMES=<dir> saves the distinct frames of each
// configuration's first round there as PNGs.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const RUNS = Math.max(1, Number(process.env.BENCH_RUNS || 5));
const FRAMES_DIR = process.env.BENCH_FRAMES || null;
const REAL = process.env.ZORVIK_BINARY;
const QUIET_MS = 1000;
const TILE = 8;
const TOLERANCE_TILES = 8;
const LAUNCH_LIMIT_MS = 60000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-start-"));
const wrapper = path.join(work, "zorvik");
fs.writeFileSync(wrapper, `#!/bin/bash
printf '%s %s\\n' "$EPOCHREALTIME" "$$" > "$ZORVIK_BENCH_SPAWN"
exec "$ZORVIK_BENCH_REAL" "$@"
`, { mode: 0o755 });
process.env.ZORVIK_BINARY = wrapper;
const { startEnvironment } = await import("../tests/e2e/lib/harness.mjs");
const { pngOf, windowImage, windowsOf } = await import("../tests/e2e/quit_x11.mjs");

const now = () => performance.timeOrigin + performance.now();
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// FNV-1a of each tile's pixels (the X server's fourth byte is padding, left out).
function tileHashes({ width, height, pixels }) {
  const aligned = pixels.byteOffset % 4 ? Buffer.from(pixels) : pixels;
  const px = new Uint32Array(aligned.buffer, aligned.byteOffset, width * height);
  const across = Math.ceil(width / TILE);
  const hashes = new Uint32Array(across * Math.ceil(height / TILE)).fill(0x811c9dc5);
  for (let y = 0; y < height; y++) {
    const row = (y / TILE | 0) * across;
    const base = y * width;
    for (let x = 0; x < width; x++) {
      const t = row + (x / TILE | 0);
      hashes[t] = Math.imul(hashes[t] ^ (px[base + x] & 0xffffff), 0x01000193);
    }
  }
  return { width, height, hashes };
}

function differingTiles(a, b) {
  if (a.width !== b.width || a.height !== b.height) return Infinity;
  let n = 0;
  for (let i = 0; i < a.hashes.length; i++) if (a.hashes[i] !== b.hashes[i]) n++;
  return n;
}
const same = (a, b) => differingTiles(a, b) <= TOLERANCE_TILES;

// Resolves once the page has drawn its first real screen: in the document and through the next
// rendering update (the second animation frame after it), so that a screen drawn more than
// QUIET_MS after it entered the document is not missed. The blank page: once it has loaded,
// which the launch already waited for.
function firstScreenShown() {
  return new Promise((resolve, reject) => {
    const found = () => document.querySelector('[data-screen="welcome"]');
    const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)));
    if (found()) return drawn();
    const timer = setTimeout(() => {
      const shown = document.querySelector("[data-screen]")?.getAttribute("data-screen");
      reject(new Error(`no welcome screen in 30 s (shows ${shown})`));
    }, 30000);
    new MutationObserver((_, observer) => {
      if (!found()) return;
      observer.disconnect();
      clearTimeout(timer);
      drawn();
    }).observe(document.body, { childList: true, subtree: true });
  });
}

const warmCache = {};
const configs = [];
for (const dmabuf of [true, false]) {
  for (const cache of ["cold", "warm"]) configs.push({ dmabuf, cache });
}
const label = ({ dmabuf, cache }) => `${dmabuf ? "DMA-BUF renderer" : "DMA-BUF off     "}, ${cache} cache`;

async function measure(env, { dmabuf, cache }, blank, n, saveFrames) {
  const spawnFile = path.join(work, `spawn-${n}`);
  const cacheDir = cache === "cold" ? fs.mkdtempSync(path.join(work, "cache-")) : warmCache[dmabuf];
  const launchEnv = {
    ZORVIK_BENCH_REAL: REAL,
    ZORVIK_BENCH_SPAWN: spawnFile,
    MESA_SHADER_CACHE_DIR: cacheDir,
    MESA_GLSL_CACHE_DIR: cacheDir,
    ...(dmabuf ? {} : { WEBKIT_DISABLE_DMABUF_RENDERER: "1" }),
  };
  const state = { app: null, error: null, readyAt: null };
  const launched = env.launch({ args: blank ? ["--start-path=/__blank"] : [], env: launchEnv }).then(
    (app) => {
      state.app = app;
      if (blank) return (state.readyAt = now());
      return app.session.run(firstScreenShown).then((r) => {
        if (!r.ok) throw new Error(JSON.stringify(r.error));
        state.readyAt = now();
      });
    }).catch((e) => { state.error = e; });

  const frames = [];
  let window = null;
  let changedAt = 0;
  try {
    for (const limit = now() + LAUNCH_LIMIT_MS; ;) {
      if (state.error) throw state.error;
      if (now() > limit) throw new Error(`no settled frame in ${LAUNCH_LIMIT_MS} ms`);
      if (window === null) {
        const pid = fs.existsSync(spawnFile) ? Number(fs.readFileSync(spawnFile, "utf8").split(" ")[1]) : 0;
        window = pid ? (await windowsOf(env.display, pid))[0] ?? null : null;
        if (window === null) await pause(5);  // polling, not pacing
        continue;
      }
      const at = now();
      const image = await windowImage(env.display, window);
      if (!image) continue;  // not viewable yet
      const frame = { at, ...tileHashes(image) };
      const last = frames[frames.length - 1];
      if (!last || !same(frame, last)) changedAt = at;
      if (saveFrames && (!last || differingTiles(frame, last) > 0)) frame.image = image;
      frames.push(frame);
      if (state.readyAt !== null && now() - Math.max(changedAt, state.readyAt) >= QUIET_MS) break;
    }
  } finally {
    await launched;
    await state.app?.stop();
    if (cache === "cold") fs.rmSync(cacheDir, { recursive: true, force: true });
  }

  const final = frames[frames.length - 1];
  let complete = frames.length - 1;
  while (complete > 0 && same(frames[complete - 1], final)) complete--;
  const [spawnedAt] = fs.readFileSync(spawnFile, "utf8").split(" ").map(Number);
  const spawned = spawnedAt * 1000;
  if (saveFrames) {
    fs.mkdirSync(FRAMES_DIR, { recursive: true });
    const name = `${blank ? "blank" : "welcome"}-${dmabuf ? "dmabuf" : "nodmabuf"}-${cache}`;
    for (const [i, f] of frames.entries()) {
      if (!f.image) continue;
      const mark = i === complete ? "-complete" : "";
      fs.writeFileSync(path.join(FRAMES_DIR, `${name}-${(f.at - spawned).toFixed(0)}ms${mark}.png`), pngOf(f.image));
    }
  }
  const intervals = frames.slice(1).map((f, i) => f.at - frames[i].at);
  return {
    complete: frames[complete].at - spawned,
    shown: frames[0].at - spawned,
    exact: differingTiles(frames[complete], final) === 0,
    interval: median(intervals),
  };
}

function median(x) {
  if (!x.length) return NaN;
  const s = x.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

const env = await startEnvironment();
try {
  const results = new Map(configs.map((c) => [c, { blank: [], app: [] }]));
  // Warm-up: fills each render path's kept shader cache with what both pages compile.
  for (const dmabuf of [true, false]) {
    warmCache[dmabuf] = fs.mkdtempSync(path.join(work, "warm-cache-"));
    for (const blank of [true, false]) await measure(env, { dmabuf, cache: "warm" }, blank, `warm-up-${dmabuf}-${blank}`, false);
  }
  const cached = (dir) => {
    const files = fs.readdirSync(dir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile());
    const bytes = files.reduce((sum, e) => sum + fs.statSync(path.join(e.parentPath ?? e.path, e.name)).size, 0);
    return `${files.length} files, ${(bytes / 1024).toFixed(0)} KB`;
  };
  const warmed = `warm shader cache after the warm-up: DMA-BUF renderer ${cached(warmCache[true])}, ` +
    `DMA-BUF off ${cached(warmCache[false])}`;
  const started = now();
  for (let i = 0; i < RUNS; i++) {
    // Alternate the order so that drift over the run hits every configuration and both pages.
    const order = i % 2 ? configs.slice().reverse() : configs;
    for (const config of order) {
      for (const blank of i % 2 ? [false, true] : [true, false]) {
        const r = await measure(env, config, blank, `${i}-${configs.indexOf(config)}-${blank}`, FRAMES_DIR !== null && i === 0);
        results.get(config)[blank ? "blank" : "app"].push(r);
      }
    }
  }

  const ms = (x) => `${x.toFixed(0)} ms`;
  const spread = (xs) => `${ms(median(xs))} (${ms(Math.min(...xs))}-${ms(Math.max(...xs))})`;
  console.log(`start-up until visually complete in the real window (first frame equal to the settled one), ` +
    `${RUNS} rounds of each, ${((now() - started) / 60000).toFixed(1)} min; ${warmed}`);
  for (const config of configs) {
    const { blank, app } = results.get(config);
    const vc = (xs) => xs.map((x) => x.complete);
    const ratio = median(vc(app)) / median(vc(blank));
    console.log(`  ${label(config)}: welcome screen ${spread(vc(app))}, blank page ${spread(vc(blank))}: ${ratio.toFixed(2)}x`);
    console.log(`    window shown: welcome ${ms(median(app.map((x) => x.shown)))}, blank ${ms(median(blank.map((x) => x.shown)))}; ` +
      `frames read every ${ms(median([...app, ...blank].map((x) => x.interval)))}` +
      `${[...app, ...blank].some((x) => !x.exact) ? "; some complete frames equal the final only within the tolerance" : ""}`);
  }
} finally {
  await env.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
