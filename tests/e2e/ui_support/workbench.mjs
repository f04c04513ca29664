// Helpers for the workbench in the real window: a data directory whose toolchain counts as set
// up (Debian's Go standing in for the installed one), the terminal's buffer, real keys, a
// first project made through the interface, and a fake `claude` with scripted replies.

import fs from "node:fs";
import path from "node:path";
import { eventually } from "../lib/fixtures.mjs";
import { makeDirs } from "../lib/harness.mjs";
import { writeProjects } from "./cloud.mjs";
import { appEnv, clickButton, typeInto, waitForScreen, waitInPage, writeStoredSession } from "./screens.mjs";

export const DEBIAN_GOROOT = "/usr/lib/go-1.19";
const TOOLS = ["go", "node", "codex", "gemini", "flyctl", "ko", "claude"];

/**
 * The first port of this test file's projects. Test files run side by side, and a project's
 * server start clears its port of listeners: each file gets its own ten ports, below the
 * kernel's ephemeral range (where the fake services and drivers listen).
 */
export function projectPortBase() {
  return 20000 + (process.pid % 1200) * 10;
}

/**
 * Marks every tool as installed, links Debian's Go where the app looks for its own (unless
 * `linkGo` is false: no project's server can start then), and starts the project list at this
 * file's ports.
 */
export function writeFinishedToolchain(dirs, { onboarded = true, linkGo = true } = {}) {
  const tools = path.join(dirs.appData, "tools");
  fs.mkdirSync(tools, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(tools, "setup-status.json"), JSON.stringify(Object.fromEntries(TOOLS.map((t) => [t, true])), null, 2));
  if (linkGo) fs.symlinkSync(DEBIAN_GOROOT, path.join(tools, "go"));
  const store = path.join(dirs.appData, "projects.json");
  if (!fs.existsSync(store)) {
    fs.writeFileSync(store, JSON.stringify({ projects: [], next_port: projectPortBase() }, null, 2), { mode: 0o600 });
  }
  // The guide for new users covers the workbench; only the tests of the guide want it.
  const prefs = path.join(dirs.appData, "preferences.json");
  if (onboarded && !fs.existsSync(prefs)) {
    fs.writeFileSync(prefs, JSON.stringify({ theme: "system", language: null, onboarding_completed: true }, null, 2), { mode: 0o600 });
  }
}

/** Settings for a workbench launch: bash as the terminal's shell, Go never going online. */
export function workbenchEnv(extra = {}) {
  return { SHELL: "/bin/bash", GOPROXY: "off", ...extra };
}

/** The text of the open terminal's buffer (scrollback included), or null without a terminal. */
export async function terminalText(session) {
  const r = await session.run(() => {
    const term = document.querySelector('[data-testid="terminal"]')?.terminal;
    if (!term) return null;
    const buffer = term.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
    return lines.join("\n");
  });
  if (!r.ok) throw new Error(JSON.stringify(r.error));
  return r.value;
}

/** Waits until the terminal's buffer matches `pattern`; returns the buffer. */
export async function waitForTerminal(session, pattern, timeoutMs = 20000) {
  const t0 = Date.now();
  let last = null;
  for (;;) {
    last = await terminalText(session);
    if (last !== null && pattern.test(last)) return last;
    if (Date.now() - t0 > timeoutMs) throw new Error(`terminal never showed ${pattern}; it shows:\n${last}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const KEY = { control: "\uE009", shift: "\uE008", enter: "\uE007" };

/** Types `text` as real key presses into whatever has the focus. */
export async function typeKeys(session, text) {
  const actions = [];
  for (const ch of text) actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
  await session.performActions([{ type: "key", id: "keyboard", actions }]);
}

/** Presses `key` while the `modifiers` are held, then lets go of all of them. */
export async function chord(session, modifiers, key) {
  const actions = [];
  for (const m of modifiers) actions.push({ type: "keyDown", value: m });
  actions.push({ type: "keyDown", value: key }, { type: "keyUp", value: key });
  for (const m of [...modifiers].reverse()) actions.push({ type: "keyUp", value: m });
  await session.performActions([{ type: "key", id: "keyboard", actions }]);
}

/** Sizes the window: 1600×1000 is the maximized window on the test display. */
export async function setWindowSize(session, width, height) {
  const maximized = (await session.run(() => window.__ZORVIK__.invoke("plugin:window|is_maximized", {}))).value;
  const wantMax = width >= 1600;
  if (maximized !== wantMax) await session.run(() => window.__ZORVIK__.invoke("plugin:window|toggle_maximize", {}));
  if (!wantMax) await session.setWindowRect({ width, height });
  const t0 = Date.now();
  for (;;) {
    const r = await session.run(() => [window.innerWidth, window.innerHeight]);
    const [w, h] = r.value;
    if (Math.abs(w - width) <= 2 && Math.abs(h - height) <= 2) break;
    if (Date.now() - t0 > 10000) throw new Error(`window is ${w}×${h}, not ${width}×${height}`);
    if (!wantMax) await session.setWindowRect({ width, height });
    await new Promise((r2) => setTimeout(r2, 100));
  }
  // The panels keep their shares of the window until the page lays them out for its new width,
  // which brings the projects sidebar back to its 200 px.
  await until("the panels laid out for the new width", async () => (await session.run(() => {
    const sidebar = document.querySelector('[data-testid="left-panel"]');
    return !sidebar || Math.abs(sidebar.getBoundingClientRect().width - 200) <= 1;
  })).value);
}

export const SIZES = [
  [1000, 700],
  [1600, 1000],
];

/** Waits for `fn` to answer something truthy, and answers it; throws naming `what` after `ms`. */
export async function until(what, fn, ms = 10000) {
  const v = await eventually(fn, ms);
  if (!v) throw new Error(`timed out waiting for ${what}`);
  return v;
}

const DISCARD = "http://127.0.0.1:9";
/** Every download origin on the discard port: a setup run there fails as it does offline. */
export const OFFLINE_ORIGINS = {
  ZORVIK_GO_DOWNLOAD_ORIGIN: DISCARD,
  ZORVIK_NODE_DOWNLOAD_ORIGIN: DISCARD,
  ZORVIK_KO_DOWNLOAD_ORIGIN: DISCARD,
  ZORVIK_FLYCTL_INSTALL_ORIGIN: DISCARD,
  ZORVIK_CLAUDE_INSTALL_ORIGIN: DISCARD,
};

/** Fresh directories of a user who signed in and finished setup, with Debian's Go. */
export function workbenchDirs() {
  const dirs = makeDirs();
  writeStoredSession(dirs);
  writeFinishedToolchain(dirs);
  return dirs;
}

/**
 * A launch that runs projects' servers: every download origin on the discard port, Go without
 * its module proxy (the live-reload tool cannot be fetched, so servers start with `go run .`),
 * and one build cache for every launch of a test file.
 */
export function goProjectEnv(goCache, extra = {}) {
  return appEnv(workbenchEnv({
    ...OFFLINE_ORIGINS,
    GOTOOLCHAIN: "local",
    GOCACHE: goCache,
    GOTELEMETRY: "off",
    ...extra,
  }));
}

/**
 * The agent's stand-in, at the path the app runs it from. It appends its arguments (one call a
 * line, fields split by a tab) to `calls.log`, answers `--version`, and for a message (its last
 * argument) whose first word is KEY prints `KEY.jsonl` from `dir`; with `KEY.gate` (a FIFO) it first waits for
 * a line on it, and with `KEY.hold` it then writes its pid to `KEY.pid` and stays until it is
 * stopped (at most 60 s); with `KEY.fail` it writes that file to its standard error and exits 1.
 */
export function installFakeClaude(dirs) {
  const dir = path.join(dirs.root, "claude-replies");
  fs.mkdirSync(dir, { recursive: true });
  const bin = path.join(dirs.home, ".local", "bin");
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, "claude"), `#!/bin/sh
dir='${dir}'
if [ "$1" = "--version" ]; then echo "2.0.0 (Claude Code)"; exit 0; fi
(IFS="$(printf '\\t')"; printf '%s\\n' "$*") >> "$dir/calls.log"
for msg; do :; done
key=$(printf '%s\\n' "$msg" | head -n 1 | cut -d ' ' -f 1 | tr -cd 'A-Za-z0-9_-')
[ -p "$dir/$key.gate" ] && read _ < "$dir/$key.gate"
[ -f "$dir/$key.jsonl" ] && cat "$dir/$key.jsonl"
[ -f "$dir/$key.hold" ] && { echo $$ > "$dir/$key.pid"; exec sleep 60; }
[ -f "$dir/$key.fail" ] && { cat "$dir/$key.fail" >&2; exit 1; }
exit 0
`, { mode: 0o755 });
  return {
    dir,
    /** Sets the reply to messages starting with `key`: a list of stream-json objects or lines. */
    reply(key, lines, { hold = false } = {}) {
      const text = lines.map((l) => (typeof l === "string" ? l : JSON.stringify(l))).join("\n") + "\n";
      fs.writeFileSync(path.join(dir, `${key}.jsonl`), text);
      if (hold) fs.writeFileSync(path.join(dir, `${key}.hold`), "");
    },
    /** Makes the agent fail messages starting with `key`: `stderr` on its error output, exit 1. */
    fail(key, stderr) {
      fs.writeFileSync(path.join(dir, `${key}.fail`), stderr);
    },
    /** Whether the held agent of `key` still runs. */
    running(key) {
      const file = path.join(dir, `${key}.pid`);
      if (!fs.existsSync(file)) return false;
      try {
        return fs.readFileSync(`/proc/${fs.readFileSync(file, "utf8").trim()}/cmdline`, "utf8").startsWith("sleep");
      } catch {
        return false;
      }
    },
    /** Each call's arguments, oldest first. */
    calls() {
      const file = path.join(dir, "calls.log");
      return fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => l.split("\t")) : [];
    },
    /** The chat turns among the calls (the terminal pane runs the agent too, on its own time). */
    turns() {
      return this.calls().filter((c) => c[0] === "-p");
    },
  };
}

/**
 * From the first-project screen: picks the Claude agent, names the project and creates it, as a
 * user would; answers the project's record once the workbench shows it.
 */
export async function createFirstProject(session, name) {
  await waitForScreen(session, "main", 30000);
  await waitInPage(session, () => document.querySelector("[data-testid=first-project] [data-agent=claude]"));
  const picked = await session.run(() => { document.querySelector("[data-agent=claude]").click(); return true; });
  if (!picked.ok) throw new Error(JSON.stringify(picked.error));
  await typeInto(session, "My awesome project", name);
  await clickButton(session, "Create Project");
  await waitInPage(session, () => document.querySelector("li[data-project-id][data-active]"), 30000);
  const listed = await session.run(() => window.__ZORVIK__.invoke("list_projects", {}));
  const project = listed.ok && listed.value.find((p) => p.name === name);
  if (!project) throw new Error(`project ${name} not listed: ${JSON.stringify(listed)}`);
  return project;
}

/** Removes a Go build cache (Go makes it read-only). */
export function removeGoCache(dir) {
  for (const entry of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (entry.isDirectory()) fs.chmodSync(path.join(entry.parentPath ?? entry.path, entry.name), 0o755);
  }
  fs.rmSync(dir, { recursive: true, force: true });
}

/** Runs `fn` in the page and answers its value; a failed script throws. */
export async function page(session, fn, ...args) {
  const r = await session.run(fn, ...args);
  if (!r.ok) throw new Error(`page script failed: ${JSON.stringify(r.error)}`);
  return r.value;
}

/** Clicks the element `selector` names, from the page's script. */
export const click = (session, selector) =>
  page(session, (sel) => {
    const el = document.querySelector(sel);
    if (!el) throw new Error(`nothing matches ${sel}`);
    el.click();
    return true;
  }, selector);

/**
 * The agent as an interactive bash, at the path the app runs it from: the terminal ends at a
 * prompt and reads keys as a program in it does.
 */
/**
 * Directories of a signed-in start on the workbench of one project `{id, name, slug}`, its
 * agent an interactive bash (which asks for bracketed paste at its prompt).
 */
export function bashAgentWorkbench(project, toolchain = {}) {
  const dirs = makeDirs();
  writeStoredSession(dirs);
  writeFinishedToolchain(dirs, toolchain);
  writeProjects(dirs, [project]);
  fs.writeFileSync(
    path.join(dirs.appData, "preferences.json"),
    JSON.stringify({ theme: "system", language: null, last_active_project_id: project.id, onboarding_completed: true }),
  );
  installBashAgent(dirs);
  return dirs;
}

export function installBashAgent(dirs) {
  const bin = path.join(dirs.home, ".local", "bin");
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, "claude"), "#!/bin/sh\nexec /bin/bash --norc --noprofile -i\n", { mode: 0o755 });
}
