// A signed-in, set-up app for end-to-end tests of the workbench: Debian's Go as the toolchain,
// every setup step marked done, and a fake `claude` that plays scripted stream-json replies.

import fs from "node:fs";
import path from "node:path";
import { makeDirs } from "../lib/harness.mjs";
import { appEnv, clickButton, typeInto, waitForScreen, waitInPage, writeStoredSession } from "./screens.mjs";

export const DEBIAN_GOROOT = path.dirname(path.dirname(fs.realpathSync("/usr/bin/go")));

const SETUP_KEYS = ["go", "node", "codex", "gemini", "flyctl", "ko", "claude"];
const DISCARD = "http://127.0.0.1:9";

/**
 * The agent's stand-in, at the path the app runs it from. It appends its arguments (one call a
 * line, fields split by a tab) to `calls.log`, answers `--version`, and for a message (its last
 * argument) whose first word is KEY prints `KEY.jsonl` from `dir`; with `KEY.gate` (a FIFO) it first waits for
 * a line on it, and with `KEY.hold` it then writes its pid to `KEY.pid` and stays until it is
 * stopped (at most 60 s).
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
  };
}

/** Fresh directories of a user who signed in and finished setup, with Debian's Go. */
export function workbenchDirs() {
  const dirs = makeDirs();
  writeStoredSession(dirs);
  const tools = path.join(dirs.appData, "tools");
  fs.mkdirSync(tools, { recursive: true });
  fs.symlinkSync(DEBIAN_GOROOT, path.join(tools, "go"));
  fs.writeFileSync(path.join(tools, "setup-status.json"),
    JSON.stringify(Object.fromEntries(SETUP_KEYS.map((k) => [k, true])), null, 2));
  return dirs;
}

/**
 * The app's environment: no download origin but the discard port, Go without its module proxy
 * (the live-reload tool cannot be fetched, so servers start with `go run .`), and one build
 * cache for every launch of the test file.
 */
export function workbenchEnv(goCache, extra = {}) {
  return appEnv({
    ZORVIK_GO_DOWNLOAD_ORIGIN: DISCARD,
    ZORVIK_NODE_DOWNLOAD_ORIGIN: DISCARD,
    ZORVIK_KO_DOWNLOAD_ORIGIN: DISCARD,
    ZORVIK_FLYCTL_INSTALL_ORIGIN: DISCARD,
    ZORVIK_CLAUDE_INSTALL_ORIGIN: DISCARD,
    GOPROXY: "off",
    GOTOOLCHAIN: "local",
    GOCACHE: goCache,
    GOTELEMETRY: "off",
    ...extra,
  });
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
