// Loopback fixtures for end-to-end tests: a page server on localhost (both loopback
// addresses, as the web view may resolve either) that records what it was asked for, and a
// default handler that records what the app handed to the desktop.

import fs from "node:fs";
import http from "node:http";
import path from "node:path";

// routes: { "/path": { type, body, headers } }. Returns { port, hits, close }.
export async function startPageServer(routes) {
  const hits = [];
  const handler = (req, res) => {
    const url = new URL(req.url, "http://localhost");
    hits.push(url.pathname);
    const route = routes[url.pathname];
    if (!route) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
      return;
    }
    res.writeHead(200, { "content-type": route.type || "text/html", ...(route.headers || {}) });
    res.end(route.body);
  };
  const v4 = http.createServer(handler);
  await new Promise((resolve, reject) => {
    v4.once("error", reject);
    v4.listen(0, "127.0.0.1", resolve);
  });
  const port = v4.address().port;
  const v6 = http.createServer(handler);
  await new Promise((resolve) => {
    v6.once("error", () => resolve());  // no IPv6 loopback here: IPv4 alone serves
    v6.listen(port, "::1", resolve);
  });
  return {
    port,
    hits,
    close: () => Promise.all([v4, v6].map((s) => new Promise((r) => (s.listening ? s.close(r) : r())))),
  };
}

// The desktop's default handler of `schemes`, set up the standard way in the launch's own
// directories (`dirs` of makeDirs): a desktop entry and mimeapps.list naming a script that
// appends the address it was given to a file. A scheme left out has no handler at all.
export function fakeOpener(dirs, schemes = ["http", "https", "mailto", "tel"]) {
  const apps = path.join(dirs.data, "applications");
  fs.mkdirSync(apps, { recursive: true });
  const log = path.join(dirs.root, "opened.txt");
  const script = path.join(dirs.root, "record-opened");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, "e2e-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=${script} %u\n`);
  fs.writeFileSync(path.join(dirs.config, "mimeapps.list"),
    `[Default Applications]\n${schemes.map((s) => `x-scheme-handler/${s}=e2e-opener.desktop\n`).join("")}`);
  const opened = () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : []);
  return {
    opened,
    // Each call is a detached process of its own, so they finish in any order: waits until every
    // one of `urls` has been opened and answers all calls so far, sorted.
    openedAll: async (urls, ms = 5000) => {
      await eventually(() => urls.every((u) => opened().includes(u)), ms);
      return opened().sort();
    },
  };
}

/**
 * A window test suite's bound: only a hang reaches it. Kept far above what a suite takes on two
 * busy cores (up to about 220 s), since the machine's speed is not what the tests check.
 */
export const SUITE_TIMEOUT_MS = 600000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Runs `attempt` until it answers something truthy, at most `max` times, and answers that. A
 * retry stands for an input the window lost, so each one is written to the output and more
 * than `max` tries fail, with the count.
 */
export async function retried(what, attempt, max = 3) {
  for (let tries = 1; tries <= max; tries += 1) {
    const v = await attempt(tries);
    if (v) return v;
    console.log(`# retry: ${what}, try ${tries} of ${max} failed`);
  }
  throw new Error(`${what}: all ${max} tries failed`);
}

// Polls `fn` until it returns a truthy value or `ms` pass; returns the last value.
export async function eventually(fn, ms = 5000, step = 50) {
  const end = Date.now() + ms;
  let v;
  while (!(v = await fn()) && Date.now() < end) await sleep(step);
  return v;
}
