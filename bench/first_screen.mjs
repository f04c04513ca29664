// Start-up as a person sees it: from the process's start until the window is visually complete,
// i.e. shows the first frame equal to the one it settles on, for the interface's first screens
// (the welcome screen on fresh directories, the workbench on a signed-in, set-up data directory)
// beside the same shell on its built-in blank page, on both WebKit render paths and with Mesa's
// shader cache cold and warm, in one run. Timed launches have no driver attached: the app starts
// as from a launcher, and the blank page with `--automation --start-path=/__blank` only.
//
// Frames are read from the X server (what is on screen, not what the page thinks it painted) as
// fast as they come back, from the window's first appearance until it shows the page's settled
// frame and nothing has changed for QUIET_MS. Each frame is kept as hashes of its 8x8-pixel
// tiles; frames are equal when at most TOLERANCE_TILES tiles differ (at most 512 pixels: a
// blinking caret or a small spinner, never a line of text or an icon). A frame's time is when it
// was asked for. The settled frame of each page and render path comes from a reference launch
// through WebDriver, which waits in the page until that screen is in the document and drawn.
//
// Process start is taken by a wrapper that the bench starts in place of the app: it records the
// wall clock and execs the app in the same process. Cold: a fresh, empty MESA_SHADER_CACHE_DIR
// and XDG cache for each launch; warm: one of each kept per render path and page, filled by the
// warm-up launches. Rounds alternate the order of the configurations and of the pages; each
// round gives each page's ratio to the blank page launched in it.
//
// BENCH_RUNS sets the rounds (default 5); BENCH_FRAMES=<dir> saves the distinct frames of each
// configuration's first round there as PNGs. Pin it to cores with taskset; every child inherits.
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
const { makeDirs, startEnvironment } = await import("../tests/e2e/lib/harness.mjs");
const { pngOf, windowImage, windowsOf } = await import("../tests/e2e/quit_x11.mjs");
const { waitInPage, writeStoredSession } = await import("../tests/e2e/ui_support/screens.mjs");
const { workbenchEnv, writeFinishedToolchain } = await import("../tests/e2e/ui_support/workbench.mjs");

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

// The pages: what each launch is given, and what its reference launch waits for in the page
// (the screen's final content: the workbench lists the projects after it is shown).
const PAGES = {
  blank: { args: ["--automation", "--start-path=/__blank"], ready: null, env: {}, prepare: () => {} },
  welcome: { args: [], ready: () => document.querySelector('[data-screen="welcome"]'), env: {}, prepare: () => {} },
  workbench: {
    args: [],
    ready: () => document.querySelector('[data-testid="first-project"]'),
    env: workbenchEnv(),
    prepare: (dirs) => {
      writeStoredSession(dirs);
      writeFinishedToolchain(dirs);
    },
  },
};
const SCREENS = ["welcome", "workbench"];

const configs = [];
for (const dmabuf of [true, false]) {
  for (const cache of ["cold", "warm"]) configs.push({ dmabuf, cache });
}
const label = ({ dmabuf, cache }) => `${dmabuf ? "DMA-BUF renderer" : "DMA-BUF off     "}, ${cache} cache`;
const pathEnv = (dmabuf) => (dmabuf ? {} : { WEBKIT_DISABLE_DMABUF_RENDERER: "1" });

// Kept per render path and page: the warm caches and the reference (settled) frame.
const warm = {};
const reference = {};
const key = (dmabuf, page) => `${dmabuf}-${page}`;

// Reads frames of `window` until `done(frames, changedAt)`; answers the frames.
async function readFrames(window, done, saveFrames) {
  const frames = [];
  let changedAt = 0;
  for (const limit = now() + LAUNCH_LIMIT_MS; ;) {
    if (now() > limit) throw new Error(`no settled frame in ${LAUNCH_LIMIT_MS} ms`);
    const at = now();
    const image = await windowImage(env.display, window);
    if (!image) continue;  // not viewable yet
    const frame = { at, ...tileHashes(image) };
    const last = frames[frames.length - 1];
    if (!last || !same(frame, last)) changedAt = at;
    if (saveFrames && (!last || differingTiles(frame, last) > 0)) frame.image = image;
    frames.push(frame);
    if (done(frame, changedAt)) return frames;
  }
}

async function windowOf(pid, ended) {
  for (const limit = now() + LAUNCH_LIMIT_MS; ;) {
    if (ended()) throw new Error("the app ended before its window appeared");
    if (now() > limit) throw new Error(`no window in ${LAUNCH_LIMIT_MS} ms`);
    const found = (await windowsOf(env.display, pid))[0];
    if (found !== undefined) return found;
    await pause(5);  // polling, not pacing
  }
}

// The settled frame of `page` on a render path: launched through the driver, which waits until
// the screen is in the document and drawn, then read until nothing changed for QUIET_MS.
async function takeReference(dmabuf, page) {
  const { args, ready, env: pageEnv, prepare } = PAGES[page];
  const dirs = makeDirs("zorvik-bench-start-");
  prepare(dirs);
  const spawnFile = path.join(work, `spawn-reference-${key(dmabuf, page)}`);
  const cacheDir = fs.mkdtempSync(path.join(work, "cache-"));
  const app = await env.launch({
    dirs,
    args: args.filter((a) => a !== "--automation"),
    env: { ZORVIK_BENCH_REAL: REAL, ZORVIK_BENCH_SPAWN: spawnFile, MESA_SHADER_CACHE_DIR: cacheDir, ...pathEnv(dmabuf), ...pageEnv },
  });
  try {
    if (ready) await waitInPage(app.session, ready, 30000);
    // Images decode apart from the page's drawing: a large one can show a second later.
    const r = await app.session.run(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {})))
      .then(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))));
    if (!r.ok) throw new Error(JSON.stringify(r.error));
    const pid = Number(fs.readFileSync(spawnFile, "utf8").split(" ")[1]);
    const window = await windowOf(pid, () => false);
    const readyAt = now();
    const frames = await readFrames(window, (_, changedAt) => now() - Math.max(changedAt, readyAt) >= 2 * QUIET_MS, false);
    reference[key(dmabuf, page)] = frames[frames.length - 1];
  } finally {
    await app.stop();
    fs.rmSync(cacheDir, { recursive: true, force: true });
  }
}

// One launch without a driver: the time from the process's start to the first frame from which
// the window shows the reference frame unchanged.
async function measure({ dmabuf, cache }, page, n, saveFrames) {
  const { args, env: pageEnv, prepare } = PAGES[page];
  const spawnFile = path.join(work, `spawn-${n}`);
  const dirs = makeDirs("zorvik-bench-start-");
  prepare(dirs);
  const kept = warm[key(dmabuf, page)];
  const shaderDir = cache === "cold" ? fs.mkdtempSync(path.join(work, "cache-")) : kept.shaders;
  if (cache === "warm") dirs.cache = kept.xdg;
  const app = await env.start({
    binary: wrapper,
    dirs,
    args,
    env: { ZORVIK_BENCH_REAL: REAL, ZORVIK_BENCH_SPAWN: spawnFile, MESA_SHADER_CACHE_DIR: shaderDir, ...pathEnv(dmabuf), ...pageEnv },
  });
  const settled = reference[key(dmabuf, page)];
  let frames;
  try {
    const window = await windowOf(app.child.pid, () => app.child.exitCode !== null);
    // Done once it shows the settled frame and has not changed for QUIET_MS.
    frames = await readFrames(window, (frame, changedAt) => same(frame, settled) && now() - changedAt >= QUIET_MS, saveFrames);
  } catch (e) {
    throw new Error(`${page}, ${label({ dmabuf, cache })}: ${e.message}\n${app.output()}`);
  } finally {
    await app.stop();
    if (cache === "cold") fs.rmSync(shaderDir, { recursive: true, force: true });
  }

  const final = frames[frames.length - 1];
  let complete = frames.length - 1;
  while (complete > 0 && same(frames[complete - 1], final)) complete--;
  const spawned = Number(fs.readFileSync(spawnFile, "utf8").split(" ")[0]) * 1000;
  if (saveFrames) {
    fs.mkdirSync(FRAMES_DIR, { recursive: true });
    const name = `${page}-${dmabuf ? "dmabuf" : "nodmabuf"}-${cache}`;
    for (const [i, f] of frames.entries()) {
      if (!f.image) continue;
      const mark = i === complete ? "-complete" : "";
      fs.writeFileSync(path.join(FRAMES_DIR, `${name}-${(f.at - spawned).toFixed(0)}ms${mark}.png`), pngOf(f.image));
    }
  }
  const intervals = frames.slice(1).map((f, i) => f.at - frames[i].at);
  return { complete: frames[complete].at - spawned, shown: frames[0].at - spawned, interval: median(intervals) };
}

function median(x) {
  if (!x.length) return NaN;
  const s = x.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

const env = await startEnvironment();
try {
  const pages = Object.keys(PAGES);
  const results = new Map(configs.map((c) => [c, Object.fromEntries(pages.map((p) => [p, []]))]));
  for (const dmabuf of [true, false]) {
    for (const page of pages) await takeReference(dmabuf, page);
  }
  // Warm-up: fills each render path's and page's kept caches with what the page compiles.
  for (const dmabuf of [true, false]) {
    for (const page of pages) {
      warm[key(dmabuf, page)] = {
        shaders: fs.mkdtempSync(path.join(work, "warm-shaders-")),
        xdg: fs.mkdtempSync(path.join(work, "warm-xdg-")),
      };
      await measure({ dmabuf, cache: "warm" }, page, `warm-up-${key(dmabuf, page)}`, false);
    }
  }
  const started = now();
  for (let i = 0; i < RUNS; i++) {
    // Alternate the order so that drift over the run hits every configuration and every page.
    const order = i % 2 ? configs.slice().reverse() : configs;
    for (const config of order) {
      for (const page of i % 2 ? pages.slice().reverse() : pages) {
        const r = await measure(config, page, `${i}-${configs.indexOf(config)}-${page}`, FRAMES_DIR !== null && i === 0);
        results.get(config)[page].push(r);
      }
    }
  }

  const ms = (x) => `${x.toFixed(0)} ms`;
  const spread = (xs, f) => `${f(Math.min(...xs))} / ${f(median(xs))} / ${f(Math.max(...xs))}`;
  const times = (xs) => xs.map((x) => x.complete);
  console.log("start-up until visually complete in the real window (first frame equal to the settled one), " +
    `no driver attached, ${RUNS} rounds, ${((now() - started) / 60000).toFixed(1)} min, ` +
    `cores ${fs.readFileSync("/proc/self/status", "utf8").match(/Cpus_allowed_list:\s*(\S+)/)?.[1]}; ` +
    "min / median / max");
  for (const config of configs) {
    const r = results.get(config);
    console.log(`  ${label(config)}: blank page ${spread(times(r.blank), ms)}`);
    for (const page of SCREENS) {
      const ratios = r[page].map((x, i) => x.complete / r.blank[i].complete);
      console.log(`    ${page.padEnd(9)} ${spread(times(r[page]), ms)}; ratio per round ${spread(ratios, (x) => `${x.toFixed(2)}x`)}`);
    }
    const all = pages.flatMap((p) => r[p]);
    console.log(`    window shown: ${pages.map((p) => `${p} ${ms(median(r[p].map((x) => x.shown)))}`).join(", ")}; ` +
      `frames read every ${ms(median(all.map((x) => x.interval)))}`);
  }
} finally {
  await env.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
