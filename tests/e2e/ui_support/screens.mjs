// Helpers for the end-to-end tests of the interface's screens: waiting for a screen, acting on
// the page as a user would, screenshots in both themes, and a fake sign-in service.

import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { APP_BINARY } from "../lib/harness.mjs";
import { contrastFindings } from "./contrast.mjs";

export const SHOT_DIR =
  (process.env.ZORVIK_E2E_OUTPUT && path.join(process.env.ZORVIK_E2E_OUTPUT, "screens")) ||
  (APP_BINARY ? path.join(path.dirname(APP_BINARY), "..", "e2e-output", "screens") : "e2e-output/screens");

async function unwrap(promise) {
  const r = await promise;
  if (!r.ok) throw new Error(`page script failed: ${JSON.stringify(r.error)}`);
  return r.value;
}

/** The screen the window shows now ("loading", "welcome", "setup", "main", "crash"). */
export function currentScreen(session) {
  return unwrap(session.run(() => document.querySelector("[data-screen]")?.getAttribute("data-screen") ?? null));
}

/** Waits until the window shows `name`; returns every screen seen on the way, in order. */
export async function waitForScreen(session, name, timeoutMs = 20000) {
  return unwrap(session.run((want, limit) => new Promise((resolve, reject) => {
    const seen = [];
    const t0 = Date.now();
    (function poll() {
      const now = document.querySelector("[data-screen]")?.getAttribute("data-screen") ?? null;
      if (seen[seen.length - 1] !== now) seen.push(now);
      if (now === want) return resolve(seen);
      if (Date.now() - t0 > limit) return reject(new Error(`screen ${want} not shown; saw ${seen.join(" > ")}`));
      setTimeout(poll, 15);
    })();
  }), name, timeoutMs));
}

/** Waits until `fn` (run in the page) returns a truthy value, and returns it (an element as true). */
export async function waitInPage(session, fn, timeoutMs = 15000) {
  // The page's policy forbids eval, so the predicate is sent inside the script's own source.
  // One script waits at most 20 s (the driver's script time-out is 30 s); longer waits take
  // several in a row.
  const source = `(limit) => new Promise((resolve) => {
    const f = (${fn.toString()});
    const t0 = Date.now();
    (function poll() {
      let v;
      try { v = f(); } catch (e) { v = undefined; }
      // An element met the condition: answered as true, since the page may replace it before
      // the driver could send a reference to it back.
      if (v) return resolve({ met: true, value: v instanceof Node ? true : v });
      if (Date.now() - t0 > limit) return resolve({ met: false });
      setTimeout(poll, 15);
    })();
  })`;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const left = Math.max(0, deadline - Date.now());
    const r = await unwrap(session.run({ toString: () => source }, Math.min(left, 20000)));
    if (r.met) return r.value;
    if (Date.now() >= deadline) throw new Error(`condition not met: ${fn}`);
  }
}

export function pageText(session) {
  return unwrap(session.run(() => document.body.innerText));
}

/** Clicks the button whose text is `label` (with mouse events, as a pointer would). */
export function clickButton(session, label) {
  return unwrap(session.run((text) => {
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
    if (!button) throw new Error(`no button "${text}"`);
    if (button.disabled) throw new Error(`button "${text}" is disabled`);
    button.click();
    return true;
  }, label));
}

/** Types into the field with `placeholder` the way React sees keyboard input. */
export function typeInto(session, placeholder, value) {
  return unwrap(session.run((ph, v) => {
    const input = document.querySelector(`input[placeholder="${ph}"]`);
    if (!input) throw new Error(`no field "${ph}"`);
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setter.call(input, v);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    return document.activeElement === input;
  }, placeholder, value));
}

/**
 * Saves `<name>-light.png` and `<name>-dark.png` of the window as it is now, and fails, listing
 * them, when a visible text in either theme is under its contrast threshold.
 */
export async function screenshotBothThemes(session, name) {
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  const original = await unwrap(session.run(() => document.documentElement.className));
  const illegible = [];
  for (const theme of ["light", "dark"]) {
    await unwrap(session.run((t) => new Promise((resolve) => {
      const root = document.documentElement;
      root.classList.remove("light", "dark");
      root.classList.add(t);
      // The colours the switch set fading, and a notice still sliding in, are shown as they end
      // (for at most 2 s); endless animations such as spinners are not waited for.
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const ending = document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
        Promise.race([Promise.all(ending.map((a) => a.finished.catch(() => {}))), new Promise((r) => setTimeout(r, 2000))])
          .then(() => setTimeout(resolve, 120));
      }));
    }), theme));
    fs.writeFileSync(path.join(SHOT_DIR, `${name}-${theme}.png`), await session.screenshot());
    for (const finding of await contrastFindings(session)) illegible.push({ theme, ...finding });
  }
  await unwrap(session.run((c) => { document.documentElement.className = c; }, original));
  if (illegible.length > 0) {
    throw new Error(`text under its contrast threshold on ${name}:\n${illegible.map((f) => JSON.stringify(f)).join("\n")}`);
  }
}

export const USER = { id: "u-1", name: "Ada Lovelace", email: "ada@example.com", image: null };

export function sessionFor(token, user = USER) {
  return { token, expiresAt: "2099-01-01T00:00:00+00:00", user };
}

/** Writes a stored session into the app's data directory, as a previous sign-in would have. */
export function writeStoredSession(dirs, session = sessionFor("stored-token")) {
  fs.mkdirSync(dirs.appData, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(dirs.appData, "auth.json"), JSON.stringify(session, null, 2), { mode: 0o600 });
}

/**
 * The sign-in service on 127.0.0.1: POST /api/auth/desktop/exchange answers a session for the
 * codes in `codes` and 400 for any other; `hold(code)` keeps that code's answer back until
 * `release(code)`. Every exchange is recorded.
 */
export async function startFakeService({ codes = {} } = {}) {
  const exchanges = [];
  const held = new Map();
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => { body += d; });
    req.on("end", () => {
      if (req.method !== "POST" || req.url !== "/api/auth/desktop/exchange") {
        res.writeHead(404, { "content-type": "application/json" });
        res.end(JSON.stringify({ error: "not found" }));
        return;
      }
      let code = null;
      try { code = JSON.parse(body).code; } catch { /* recorded as null */ }
      exchanges.push(code);
      const answer = () => {
        if (Object.hasOwn(codes, code)) {
          res.writeHead(200, { "content-type": "application/json" });
          res.end(JSON.stringify(codes[code]));
        } else {
          res.writeHead(400, { "content-type": "application/json" });
          res.end(JSON.stringify({ error: "invalid or expired code" }));
        }
      };
      const gate = held.get(code);
      if (gate) gate.promise.then(answer);
      else answer();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    exchanges,
    hold(code) {
      let release;
      const promise = new Promise((r) => { release = r; });
      held.set(code, { promise, release });
    },
    release(code) {
      held.get(code)?.release();
      held.delete(code);
    },
    stop: () => new Promise((resolve) => {
      for (const gate of held.values()) gate.release();
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

/**
 * Starts the app a second time with `args` (as the desktop does for a "zorvik://" link), on the
 * same display, session bus and directories as the running one, and waits for it to hand over
 * and exit.
 */
export async function secondLaunch(env, dirs, args, timeoutMs = 15000) {
  const { spawn } = await import("node:child_process");
  const child = spawn(APP_BINARY, args, { stdio: ["ignore", "pipe", "pipe"], env: env.appEnvironment(dirs, {}) });
  let output = "";
  child.stdout.on("data", (d) => { output += d; });
  child.stderr.on("data", (d) => { output += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`second launch did not exit: ${output}`));
    }, timeoutMs);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    });
  });
}

/** Waits until the app's window is gone; true when it went within the time. */
export async function waitUntilGone(app, timeoutMs = 10000) {
  const t0 = Date.now();
  while (Date.now() - t0 < timeoutMs) {
    try {
      await app.session.title();
    } catch {
      // Let the web processes finish writing their caches before the directories go.
      await new Promise((r) => setTimeout(r, 500));
      return true;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

/**
 * Ends the app through the page's own quit command (a closed driver session alone leaves it
 * running, since closing the window only asks for confirmation), then stops the harness's app.
 */
export async function quitAndStop(app) {
  try {
    // The call never answers: the app ends while the script waits.
    await app.session.run(() => {
      window.__ZORVIK__.invoke("quit_app", {});
      return new Promise(() => {});
    }).catch(() => {});
    await waitUntilGone(app, 5000);
  } finally {
    await app.stop();
  }
}

/** The pid of the app running in `dirs` (found by its HOME), or null. */
export function appPid(dirs) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (cmdline[0] !== APP_BINARY) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (environ.includes(`HOME=${dirs.home}`)) return Number(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

/** Settings for every launch of these tests, plus `extra`. */
export function appEnv(extra = {}) {
  // Without its shader cache the web process writes nothing into the test's directories after
  // the window is gone, so they can be removed at once.
  return { MESA_SHADER_CACHE_DISABLE: "true", MESA_GLSL_CACHE_DISABLE: "true", ...extra };
}

/** A benchmark's floor window in `display`: this environment, `dirs` (makeDirs) and no bus. */
export function floorEnv(display, dirs) {
  return { ...process.env, ...appEnv(), DISPLAY: display, HOME: dirs.home, XDG_CACHE_HOME: dirs.cache,
    XDG_DATA_HOME: dirs.data, XDG_RUNTIME_DIR: dirs.runtime, DBUS_SESSION_BUS_ADDRESS: "disabled:" };
}
