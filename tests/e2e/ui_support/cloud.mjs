// Cloud fixtures for the workbench's deploy and workspace tests in the real window: a fake
// service on 127.0.0.1 that keeps a list of workspaces and creates managed sites, fake ko and
// flyctl scripts at the app's tool locations, and projects whose server the preview can show.

import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { eventually } from "../lib/fixtures.mjs";
import { projectPortBase } from "./workbench.mjs";

const json = (res, status, body) => {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(body === undefined ? "" : JSON.stringify(body));
};

export function workspace(id, name, machineState, extra = {}) {
  return {
    id,
    name,
    slug: extra.slug ?? name.toLowerCase().replace(/[^a-z0-9]+/g, "-"),
    machineState,
    region: "iad",
    template: "claude",
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    ...extra,
  };
}

/**
 * The service: sign-in code exchange (`codes`), the workspace list with start, stop and
 * delete, workspace creation for managed deploys, deploy tokens of linked sites and machine
 * registration. `requests` records "METHOD /path" of every call with its time;
 * `hold(route)` keeps the answers of that "METHOD /path" back until `release(route)`.
 */
export async function startCloudService({ workspaces = [], codes = {} } = {}) {
  const state = { workspaces: workspaces.map((w) => ({ ...w })) };
  const requests = [];
  const held = new Map();
  let created = 0;

  const handle = (req, res, body) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const route = `${req.method} ${url.pathname}`;
    let m;
    if (route === "POST /api/auth/desktop/exchange") {
      const code = (() => { try { return JSON.parse(body).code; } catch { return null; } })();
      return Object.hasOwn(codes, code) ? json(res, 200, codes[code]) : json(res, 400, { error: "invalid or expired code" });
    }
    if (route === "GET /api/workspaces") return json(res, 200, state.workspaces);
    if (route === "POST /api/workspaces") {
      const { name, template } = JSON.parse(body);
      if (state.workspaces.some((w) => w.slug === name)) return json(res, 409, { error: `The name '${name}' is already taken` });
      created += 1;
      const w = workspace(`ws-new-${created}`, name, "started", { slug: name, template });
      state.workspaces.push(w);
      return json(res, 200, { id: w.id, slug: w.slug, appName: `zorvik-${w.slug}`, deployToken: `dtok-${created}`, region: "iad" });
    }
    if ((m = route.match(/^GET \/api\/workspaces\/by-slug\/([^/]+)\/deploy-token$/))) {
      const w = state.workspaces.find((x) => x.slug === decodeURIComponent(m[1]));
      return w ? json(res, 200, { deployToken: "dtok-linked", appName: `zorvik-${w.slug}`, machineId: "m-1" }) : json(res, 404, { error: "not found" });
    }
    if ((m = route.match(/^POST \/api\/workspaces\/by-slug\/([^/]+)\/register-machine$/))) return json(res, 200, {});
    if ((m = route.match(/^POST \/api\/workspaces\/([^/]+)\/(start|stop)$/))) {
      const w = state.workspaces.find((x) => x.id === decodeURIComponent(m[1]));
      if (!w) return json(res, 404, { error: "not found" });
      w.machineState = m[2] === "start" ? "started" : "stopped";
      return json(res, 200, {});
    }
    if ((m = route.match(/^DELETE \/api\/workspaces\/([^/]+)$/))) {
      const before = state.workspaces.length;
      state.workspaces = state.workspaces.filter((x) => x.id !== decodeURIComponent(m[1]));
      return state.workspaces.length < before ? json(res, 200, {}) : json(res, 404, { error: "not found" });
    }
    return json(res, 418, { error: `no route for ${route}` });
  };

  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => { body += d; });
    req.on("end", () => {
      const route = `${req.method} ${new URL(req.url, "http://127.0.0.1").pathname}`;
      requests.push({ route, at: Date.now() });
      const gate = held.get(route);
      if (gate) gate.promise.then(() => handle(req, res, body));
      else handle(req, res, body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    state,
    requests,
    count: (route) => requests.filter((r) => r.route === route).length,
    hold(route) {
      let release;
      const promise = new Promise((r) => { release = r; });
      held.set(route, { promise, release });
    },
    release(route) {
      held.get(route)?.release();
      held.delete(route);
    },
    stop: () => new Promise((resolve) => {
      for (const gate of held.values()) gate.release();
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// One script serves as ko and as flyctl. A file "<key>.block" in the control directory makes
// that run write its pid and process group to "<key>.pid" and wait until "<key>.release"
// appears (bounded, so a forgotten release cannot leave it running); "fly-signed-in" is the
// Fly.io login that "auth whoami" reports and "auth login" creates.
const TOOL = (ctl) => `#!/bin/sh
ctl='${ctl}'
if [ "$(basename "$0")" = ko ]; then key=ko; elif [ "$1" = deploy ]; then key=flyctl-deploy; else key="flyctl-$1-$2"; fi
printf '%s\\n' "$key $*" >> "$ctl/calls"
if [ -f "$ctl/$key.block" ]; then
  echo "$$ $(ps -o pgid= -p $$ | tr -d ' ')" > "$ctl/$key.pid"
  i=0
  while [ ! -f "$ctl/$key.release" ]; do sleep 0.05; i=$((i+1)); [ $i -ge 2400 ] && exit 97; done
fi
case "$key" in
  ko) echo "ko: built image";;
  flyctl-deploy) eval "app=\\\${$#}"; echo "flyctl: deployed $app";;
  flyctl-machine-list) echo '[{"id":"m-42"}]';;
  flyctl-auth-whoami) [ -f "$ctl/fly-signed-in" ] || { echo "not signed in" >&2; exit 1; }; echo "ada@example.com";;
  flyctl-auth-login) touch "$ctl/fly-signed-in";;
  flyctl-auth-token) echo "fly-user-token";;
  flyctl-apps-info) [ -f "$ctl/app-$3" ] || { echo "Could not find App" >&2; exit 1; };;
  flyctl-apps-create) touch "$ctl/app-$3";;
  flyctl-apps-destroy) rm -f "$ctl/app-$3";;
esac
[ -f "$ctl/$key.fail" ] && { echo "$key failed on purpose" >&2; exit 3; }
exit 0
`;

// A project the preview can show: a small server on the standard library alone, so that
// Debian's Go builds it without a module proxy.
const MAIN_GO = (name) => `package main

import (
\t"fmt"
\t"net/http"
\t"os"
)

func main() {
\thttp.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
\t\tfmt.Fprint(w, "<!doctype html><title>${name}</title><h1 style='font-family:sans-serif'>${name}</h1>")
\t})
\tif err := http.ListenAndServe(":"+os.Getenv("PORT"), nil); err != nil {
\t\tos.Exit(1)
\t}
}
`;

/** Writes `projects` ({id, name, slug, deployed_slug?, deployed_kind?}) to disk and to projects.json. */
export function writeProjects(dirs, projects, firstPort = projectPortBase()) {
  const records = projects.map((p, i) => {
    const dir = path.join(dirs.appData, "projects", p.slug);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, "go.mod"), `module example.com/${p.slug}\n\ngo 1.19\n`);
    fs.writeFileSync(path.join(dir, "main.go"), MAIN_GO(p.name));
    const record = {
      id: p.id, name: p.name, slug: p.slug, path: dir, port: firstPort + i, template: "claude",
      go_server_pid: null, created_at: "2026-01-01T00:00:00+00:00",
    };
    if (p.deployed_slug) record.deployed_slug = p.deployed_slug;
    if (p.deployed_kind) record.deployed_kind = p.deployed_kind;
    return record;
  });
  fs.writeFileSync(path.join(dirs.appData, "projects.json"),
    JSON.stringify({ projects: records, next_port: firstPort + records.length }, null, 2));
  return () => JSON.parse(fs.readFileSync(path.join(dirs.appData, "projects.json"), "utf8")).projects;
}

/**
 * Puts the fake ko and flyctl at the app's tool locations in `dirs` and returns the helpers of
 * their control directory.
 */
export function installDeployTools(dirs) {
  const ctl = path.join(dirs.root, "tool-ctl");
  fs.mkdirSync(ctl, { recursive: true });
  const koDir = path.join(dirs.appData, "tools", "ko");
  const flyBin = path.join(dirs.home, ".fly", "bin");
  fs.mkdirSync(koDir, { recursive: true });
  fs.mkdirSync(flyBin, { recursive: true });
  for (const exe of [path.join(koDir, "ko"), path.join(flyBin, "flyctl")]) {
    fs.writeFileSync(exe, TOOL(ctl), { mode: 0o755 });
  }
  const file = (name) => path.join(ctl, name);
  return {
    ctl,
    block: (key) => fs.writeFileSync(file(`${key}.block`), ""),
    release: (key) => fs.writeFileSync(file(`${key}.release`), ""),
    failOn: (key) => fs.writeFileSync(file(`${key}.fail`), ""),
    clear: (key) => {
      for (const suffix of ["block", "release", "fail", "pid"]) fs.rmSync(file(`${key}.${suffix}`), { force: true });
    },
    /** {pid, pgid} of a blocked run once it has started, else null. */
    blocked: (key) => {
      try {
        const [pid, pgid] = fs.readFileSync(file(`${key}.pid`), "utf8").trim().split(" ").map(Number);
        return pgid ? { pid, pgid } : null;
      } catch {
        return null;
      }
    },
    calls: () => (fs.existsSync(file("calls")) ? fs.readFileSync(file("calls"), "utf8").split("\n").filter(Boolean) : []),
  };
}

/** The pids of live processes in process group `pgid` (zombies count as gone). */
export function processGroupMembers(pgid) {
  const members = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (fields[0] !== "Z" && Number(fields[2]) === pgid) members.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return members;
}

async function unwrap(promise) {
  const r = await promise;
  if (!r.ok) throw new Error(`page script failed: ${JSON.stringify(r.error)}`);
  return r.value;
}

/**
 * Clicks, with the driver's real pointer, the first element matching `selector` whose text or
 * aria-label is `label` (any when no label is given).
 */
export async function realClick(session, selector, label) {
  await unwrap(session.run((sel, text) => {
    document.querySelectorAll("[data-e2e-click]").forEach((e) => e.removeAttribute("data-e2e-click"));
    const el = [...document.querySelectorAll(sel)].find((e) =>
      text === null || e.textContent.trim() === text || e.getAttribute("aria-label") === text);
    if (!el) throw new Error(`nothing matches ${sel} ${text ?? ""}`);
    el.setAttribute("data-e2e-click", "1");
    return true;
  }, selector, label ?? null));
  await session.click(await session.findCss("[data-e2e-click]"));
}

/** Records, from now on, the text of every toast the page shows (read with `shownToasts`). */
export function recordToasts(session) {
  return unwrap(session.run(() => {
    window.__toasts = [];
    const seen = new WeakSet();
    const note = () => {
      for (const t of document.querySelectorAll("[data-sonner-toast]")) {
        if (seen.has(t) || !t.textContent) continue;
        seen.add(t);
        window.__toasts.push(t.textContent.trim());
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;
  }));
}

/** Every toast shown since `recordToasts`, oldest first. */
export function shownToasts(session) {
  return unwrap(session.run(() => window.__toasts ?? []));
}

/** Runs `fn` with the window at its smallest size (1000 x 700), then maximizes it again. */
export async function atSmallestWindow(session, fn) {
  const maximized = () => session.run(() => window.__ZORVIK__.invoke("plugin:window|is_maximized", {}));
  if ((await maximized()).value) await session.run(() => window.__ZORVIK__.invoke("plugin:window|toggle_maximize", {}));
  await eventually(async () => !(await maximized()).value);
  await session.setWindowRect({ width: 1000, height: 700 }).catch(() => {});
  await eventually(async () => (await session.run(() => window.innerWidth <= 1000)).value);
  try {
    await fn();
  } finally {
    await session.run(() => window.__ZORVIK__.invoke("plugin:window|maximize", {}));
    // The window manager resizes when it gets to it: a click aimed before the page has its
    // final size lands where the element was.
    await eventually(async () => (await maximized()).value, 30000);
    await eventually(async () => (await session.run(() => new Promise((resolve) => {
      const size = () => `${window.innerWidth}x${window.innerHeight}`;
      const before = size();
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(window.innerWidth > 1000 && size() === before)));
    }))).value, 30000);
  }
}
