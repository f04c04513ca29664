// The window's first frames in the saved dark theme, read from the X server frame by frame
// (not from the web view, which shows only what the page has painted): no light frame, from
// the window's first appearance on, and the loading screen with its title strip. Each read is
// a whole-window image, which a busy machine takes long over: the watch lasts until it has its
// frames, not a fixed span.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeDirs, startEnvironment } from "./lib/harness.mjs";
import { pngOf, windowImage, windowsOf } from "./quit_x11.mjs";
import { appEnv, appPid, quitAndStop, SHOT_DIR, waitInPage } from "./ui_support/screens.mjs";
import { until } from "./ui_support/workbench.mjs";
import { SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";

const WATCH_MS = 500;
const MIN_FRAMES = 3;

/** The share of a frame's pixels that a person sees as light (luma above 60 %). */
function lightShare({ pixels }) {
  let light = 0;
  const n = pixels.length / 4;
  for (let i = 0; i < pixels.length; i += 4) {
    if (0.0722 * pixels[i] + 0.7152 * pixels[i + 1] + 0.2126 * pixels[i + 2] > 153) light++;
  }
  return light / n;
}

/**
 * Every frame of the app's window from its first appearance until the page's bridge is up
 * (the launch has settled), at least `WATCH_MS` have passed and `MIN_FRAMES` were read: each
 * frame's light share, and a few of the frames themselves to look at.
 */
async function watchFirstFrames(display, dirs, launched) {
  const frames = [];
  const kept = [];
  let window = null;
  let shownAt = null;
  while (shownAt === null || Date.now() - shownAt < WATCH_MS || frames.length < MIN_FRAMES || !launched.settled) {
    if (window === null) {
      const pid = appPid(dirs);
      window = pid ? (await windowsOf(display, pid))[0] ?? null : null;
      if (window === null && launched.settled) throw new Error("the window never appeared");
      if (window === null) await new Promise((r) => setTimeout(r, 5));  // polling, not pacing
      continue;
    }
    const image = await windowImage(display, window);
    if (!image) continue;  // not viewable yet (the request itself yields)
    shownAt ??= Date.now();
    const at = Date.now() - shownAt;
    frames.push({ at, light: lightShare(image) });
    if (kept.length === 0 || (at >= 250 && kept.length === 1) || (at >= WATCH_MS && kept.length === 2)) kept.push({ at, image });
    else if (kept.length === 3) kept.push({ at, image });
    else if (kept.length > 3) kept[3] = { at, image };
  }
  return { frames, kept };
}

describe("first frames", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env, app, watched;
  before(async () => {
    env = await startEnvironment();
    const dirs = makeDirs();
    fs.mkdirSync(dirs.appData, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(dirs.appData, "preferences.json"), JSON.stringify({ theme: "dark", language: null }));
    const launched = { settled: false };
    const launch = env.launch({ env: appEnv(), dirs }).finally(() => { launched.settled = true; });
    watched = await watchFirstFrames(env.display, dirs, launched);
    app = await launch;
    // And the first screen the page paints, as the X server shows it.
    await waitInPage(app.session, () => document.querySelector("[data-screen]"));
    const [window] = await windowsOf(env.display, appPid(dirs));
    watched.painted = await until("a frame of the page", () => windowImage(env.display, window));
  });
  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
  });

  it("in the saved dark theme no frame is light, from the window's first one until the page is up", () => {
    const { frames, kept } = watched;
    fs.mkdirSync(SHOT_DIR, { recursive: true });
    for (const [i, { at, image }] of kept.entries()) fs.writeFileSync(path.join(SHOT_DIR, `first-frames-dark-${i}-${at}ms.png`), pngOf(image));
    fs.writeFileSync(path.join(SHOT_DIR, "first-frames-dark-page.png"), pngOf(watched.painted));
    const light = [...frames, { at: "page", light: lightShare(watched.painted) }].filter((f) => f.light > 0.1);
    assert.deepEqual(light, [], `light frames: ${JSON.stringify(light)} (frames read at ${frames.map((f) => f.at).join(", ")} ms)`);
  });
});
