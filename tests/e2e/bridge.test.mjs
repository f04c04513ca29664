// The real window: the page's origin, commands through the bridge, events, the preview frame's
// lack of access, the security policy and navigation rules.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startPageServer, fakeOpener, sleep, eventually } from "./lib/fixtures.mjs";
import { freePort, invoke, makeDirs, startEnvironment } from "./lib/harness.mjs";

// A page the preview frame could show: it tries every way to reach the bridge and reports.
const PROBE = `<!doctype html><html><body><script>
(async () => {
  const r = {};
  r.shim = typeof window.__ZORVIK__;
  try { r.parentShim = typeof window.parent.__ZORVIK__; } catch (e) { r.parentShim = "blocked"; }
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvik;
  r.handler = !!h;
  const call = (cmd, args) => JSON.stringify({ cmd, args });
  const messages = [
    call("load_preferences", {}),
    { cmd: "load_preferences", args: {} },
    "0".repeat(64) + call("load_preferences", {}),
    "0".repeat(64) + call("save_preferences", { preferences: { theme: "light", language: "xx" } }),
    call("save_preferences", { preferences: { theme: "light", language: "xx" } }),
    "0".repeat(64) + call("plugin:event|emit", { event: "from-frame", payload: 1 }),
    call("plugin:clipboard-manager|read_text", {}),
    "0".repeat(64) + "x".repeat(40 * 1024 * 1024),
  ];
  const settle = (p) => Promise.race([
    p.then((v) => ({ resolved: v }), (e) => ({ rejected: String(e) })),
    new Promise((res) => setTimeout(() => res({ pending: true }), 1500)),
  ]);
  r.answers = h ? await Promise.all(messages.map((m) => {
    try { return settle(h.postMessage(m)); } catch (e) { return { threw: String(e) }; }
  })) : [];
  parent.postMessage({ probe: r }, "*");
})();
</script></body></html>`;

const PNG_1x1 = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000001000000010806000000" +
    "1f15c4890000000d49444154789c6360f8cf00000301010018dd8db40000000049454e44ae426082", "hex");

let env;
let server;
let app;
let opener;

before(async () => {
  env = await startEnvironment();
  server = await startPageServer({
    "/probe.html": { body: PROBE },
    "/pixel.png": { type: "image/png", body: PNG_1x1 },
    "/script.js": { type: "text/javascript", body: "window.__fromHttp = true;" },
    "/data.json": { type: "application/json", body: '{"ok":1}', headers: { "access-control-allow-origin": "*" } },
  });
  const dirs = makeDirs();
  opener = fakeOpener(dirs);
  app = await env.launch({ dirs, env: {} });
});

after(async () => {
  if (env) await env.stop();
  if (server) await server.close();
});

describe("the page", () => {
  test("loads from the app origin with the bridge in its top frame", async () => {
    assert.match(await app.session.url(), /^zorvik-app:\/\/localhost\//);
    const r = await app.session.run(() => ({
      api: Object.keys(window.__ZORVIK__).sort(),
      platform: window.__ZORVIK__.os.platform,
      frozen: Object.isFrozen(window.__ZORVIK__),
    }));
    assert.deepEqual(r.value, { api: ["emit", "invoke", "listen", "os"], platform: "linux", frozen: true });
  });

  test("asset requests: known paths by type, unknown paths 404, pages carry the policy", async () => {
    const r = await app.session.run(async () => {
      const out = {};
      for (const p of ["/index.html", "/", "/no/such/file.js", "/Icon.svg"]) {
        const res = await fetch(p, { cache: "no-store" });
        out[p] = { status: res.status, type: res.headers.get("content-type"),
          csp: res.headers.get("content-security-policy") };
      }
      return out;
    });
    const v = r.value;
    assert.equal(v["/index.html"].status, 200);
    assert.match(v["/index.html"].type, /^text\/html/);
    assert.equal(v["/"].status, 200);
    assert.equal(v["/no/such/file.js"].status, 404);
    const csp = v["/index.html"].csp;
    assert.equal(typeof csp, "string", JSON.stringify(v));
    assert.match(csp, /^default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; /);
    assert.match(csp, /frame-src http:\/\/localhost:\*$/);
    assert.doesNotMatch(csp.split("; ")[1], /unsafe-inline/);
  });

  test("the window is never smaller than 1000 x 700", async () => {
    await invoke(app.session, "plugin:window|toggle_maximize");  // maximized at start
    await eventually(async () => !(await invoke(app.session, "plugin:window|is_maximized")).value);
    await app.session.setWindowRect({ width: 500, height: 400 }).catch(() => {});
    const rect = await app.session.windowRect();
    await invoke(app.session, "plugin:window|maximize");
    assert.ok(rect.width >= 1000 && rect.height >= 700, JSON.stringify(rect));
  });

  test("start-up logs one line in the fixed form, and no deep-link line without a link", async () => {
    const lines = fs.readFileSync(app.dirs.logFile, "utf8").split("\n");
    const starting = lines.filter((l) => l.endsWith("Application starting up"));
    assert.equal(starting.length, 1, lines.join("\n"));
    assert.match(starting[0], /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[zorvik_lib\]\[INFO\] Application starting up$/);
    assert.equal(lines.filter((l) => /deep link/i.test(l)).length, 0);
  });
});

describe("commands through the bridge", () => {
  test("load_preferences round-trips what save_preferences stored", async () => {
    // Text beyond ASCII, astral characters included, comes back as it went.
    const prefs = { theme: "dark", language: "fr", last_active_project_id: "p-é日本😀", onboarding_completed: true };
    assert.deepEqual(await invoke(app.session, "save_preferences", { preferences: prefs }), { ok: true, value: null });
    assert.deepEqual(await invoke(app.session, "load_preferences"), { ok: true, value: prefs });
    const onDisk = JSON.parse(fs.readFileSync(path.join(app.dirs.appData, "preferences.json"), "utf8"));
    assert.deepEqual(onDisk, prefs);
  });

  test("save_preferences with theme blue is rejected with the plain text and stores nothing", async () => {
    const before = await invoke(app.session, "load_preferences");
    const r = await invoke(app.session, "save_preferences", { preferences: { theme: "blue", language: null } });
    assert.deepEqual(r, { ok: false, error: "Invalid theme: must be 'light', 'dark', or 'system'" });
    assert.deepEqual(await invoke(app.session, "load_preferences"), before);
  });

  const declined = [
    ["an unknown name", "no_such_command", "command no_such_command not found"],
    ["a different letter case", "Load_preferences", "command Load_preferences not found"],
    ["a trailing blank", "load_preferences ", "command load_preferences  not found"],
    ["a facility command outside the grants", "plugin:nothing|here", "command plugin:nothing|here is not allowed"],
  ];
  for (const [what, cmd, text] of declined) {
    test(`${what} is declined with a plain string`, async () => {
      assert.deepEqual(await invoke(app.session, cmd), { ok: false, error: text });
    });
  }

  test("a message over 32 MiB is declined with a plain string before the command runs", async () => {
    const r = await app.session.run(async () => {
      const z = window.__ZORVIK__;
      const big = "x".repeat(33 * 1024 * 1024);
      const tooLarge = await z.invoke("save_emergency_data", { filename: "e2e-big.json", data: big })
        .then(() => "saved", (e) => e);
      const fine = await z.invoke("save_emergency_data", { filename: "e2e-small.json", data: big.slice(0, 1 << 20) })
        .then(() => "saved", (e) => e);
      return { tooLarge, fine };
    });
    assert.equal(r.ok, true, JSON.stringify(r.error));
    assert.equal(typeof r.value.tooLarge, "string");
    assert.match(r.value.tooLarge, /^message too large: \d+ bytes, the limit is 33554432 bytes$/);
    assert.equal(r.value.fine, "saved");
    assert.ok(!fs.existsSync(path.join(app.dirs.appData, "recovery", "e2e-big.json")));
  });

  test("arguments that fail to decode reject with a string naming the key", async () => {
    const r = await invoke(app.session, "save_preferences", { preferences: 7 });
    assert.equal(r.ok, false);
    assert.equal(typeof r.error, "string");
    assert.match(r.error, /preferences/);
  });
});

describe("events", () => {
  test("an event emitted before anyone listens waits for its first listener", async () => {
    const r = await app.session.run(async () => {
      const z = window.__ZORVIK__;
      await z.emit("e2e-early", { n: 1 });
      await z.emit("e2e-early", { n: 2 });
      const got = [];
      const unlisten = await z.listen("e2e-early", (e) => got.push(e.payload));
      await new Promise((res) => setTimeout(res, 300));
      unlisten();
      await z.emit("e2e-early", { n: 3 });  // after unlisten: waits again, reaches nobody here
      await new Promise((res) => setTimeout(res, 300));
      return got;
    });
    assert.deepEqual(r.value, [{ n: 1 }, { n: 2 }]);
  });

  test("listeners of one name are independent; the last unlisten stops delivery", async () => {
    const r = await app.session.run(async () => {
      const z = window.__ZORVIK__;
      const wait = () => new Promise((res) => setTimeout(res, 200));
      const a = [], b = [];
      const offA = await z.listen("e2e-two", (e) => a.push(e.payload));
      const offB = await z.listen("e2e-two", (e) => b.push(e.payload));
      await z.emit("e2e-two", 1);
      await wait();
      offA();
      offA();  // a second call changes nothing
      await z.emit("e2e-two", 2);
      await wait();
      offB();
      await z.emit("e2e-two", 3);
      await wait();
      const ids = [];
      const offC = await z.listen("e2e-ids", (e) => ids.push([e.event, typeof e.id]));
      await z.emit("e2e-ids", null);
      await wait();
      offC();
      return { a, b, ids };
    });
    assert.deepEqual(r.value, { a: [1], b: [1, 2], ids: [["e2e-ids", "number"]] });
  });

  test("log lines reach a listening page and are never queued for one that is not", async () => {
    const r = await app.session.run(async () => {
      const z = window.__ZORVIK__;
      await z.invoke("cleanup_old_recovery_files");  // logs while nobody listens
      const lines = [];
      const unlisten = await z.listen("log://log", (e) => lines.push(e.payload.message));
      await new Promise((res) => setTimeout(res, 300));
      const early = lines.length;
      await z.invoke("cleanup_old_recovery_files");
      await new Promise((res) => setTimeout(res, 300));
      unlisten();
      return { early, lines };
    });
    assert.equal(r.value.early, 0);
    assert.ok(r.value.lines.some((l) =>
      /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[zorvik_lib::commands::recovery\]\[INFO\] /.test(l)), r.value.lines.join("\n"));
  });
});

describe("the preview frame", () => {
  test("a page in an http://localhost iframe gets no answer and changes nothing", async () => {
    const before = await invoke(app.session, "load_preferences");
    const r = await app.session.run((port) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the probe never reported")), 20000);
      window.addEventListener("message", (e) => {
        if (e.data && e.data.probe) { clearTimeout(timer); resolve(e.data.probe); }
      });
      const f = document.createElement("iframe");
      f.src = `http://localhost:${port}/probe.html`;
      document.body.appendChild(f);
    }), server.port);
    assert.equal(r.ok, true, JSON.stringify(r));
    const probe = r.value;
    assert.equal(probe.shim, "undefined");
    assert.equal(probe.parentShim, "blocked");
    assert.equal(probe.handler, true, "the frame should see the message handler, or this test proves nothing");
    // WebKit settles a message nobody answered with nothing; any reply of the bridge is text.
    for (const answer of probe.answers) {
      assert.ok(answer.pending || (("resolved" in answer) && answer.resolved == null),
        `the bridge answered the frame: ${JSON.stringify(answer)}`);
    }
    assert.deepEqual(await invoke(app.session, "load_preferences"), before);
  });
});

describe("security policy and navigation", () => {
  test("the page loads no script or plain-HTTP image from elsewhere, but may call localhost", async () => {
    const r = await app.session.run(async (port) => {
      const load = (tag, src) => new Promise((res) => {
        const el = document.createElement(tag);
        el.onload = () => res("loaded");
        el.onerror = () => res("refused");
        el.src = src;
        document.body.appendChild(el);
      });
      return {
        httpImage: await load("img", `http://localhost:${port}/pixel.png`),
        dataImage: await load("img", "data:image/gif;base64,R0lGODlhAQABAAAAACw="),
        httpScript: await load("script", `http://localhost:${port}/script.js`),
        fetched: await fetch(`http://localhost:${port}/data.json`).then((x) => x.json(), (e) => String(e)),
      };
    }, server.port);
    assert.deepEqual(r.value, { httpImage: "refused", dataImage: "loaded", httpScript: "refused", fetched: { ok: 1 } });
    assert.ok(!server.hits.includes("/pixel.png") && !server.hits.includes("/script.js"), server.hits.join(","));
  });

  test("the window never leaves the app's document: other origins, blank, data and blob pages are refused", async () => {
    const dead = await freePort();  // nothing listens there: the load fails without a response
    const targets = [`http://localhost:${server.port}/probe.html`, "file:///etc/hostname", "about:blank",
      "about:srcdoc", "data:text/html,<p>data</p>", "blob", `http://127.0.0.1:${dead}/`, "zorvik-app://elsewhere/"];
    await app.session.run(() => { window.__e2eSameDocument = true; });
    for (const target of targets) {
      // Navigated after the script has answered: a document that goes away takes its answer along.
      await app.session.run((t) => {
        const url = t === "blob" ? URL.createObjectURL(new Blob(["<p>blob</p>"], { type: "text/html" })) : t;
        setTimeout(() => { location.href = url; }, 0);
        return true;
      }, target);
      // A refused navigation leaves no trace to wait for: watch for a while that nothing changes.
      await sleep(700);
      assert.match(await app.session.url(), /^zorvik-app:\/\/localhost\//, target);
      const same = await app.session.run(() => window.__e2eSameDocument === true);
      assert.equal(same.value, true, `${target}: the same document, not a reload`);
      assert.equal((await invoke(app.session, "load_preferences")).ok, true, `${target}: the bridge answers`);
    }
  });

  test("new-window links go to the default browser only for web, mail and phone addresses", async () => {
    // The last link is a marker: clicks are handled in order, so once it has been opened every
    // earlier click has been decided.
    const targets = ["https://example.com/docs", "mailto:someone@example.com", "file:///etc/hostname",
      "tel:+15550100", "ftp://example.com/x", "https://example.com/last"];
    await app.session.run((list) => {
      list.forEach((href, i) => {
        const a = document.createElement("a");
        a.href = href;
        a.target = "_blank";
        a.id = `e2e-link-${i}`;
        a.textContent = href;
        a.style.cssText = "position:fixed;left:10px;z-index:99999;display:block;background:#fff";
        a.style.top = `${10 + i * 30}px`;
        document.body.appendChild(a);
      });
    }, targets);
    for (let i = 0; i < targets.length; i++) await app.session.click(await app.session.findCss(`#e2e-link-${i}`));
    const allowed = ["https://example.com/docs", "https://example.com/last", "mailto:someone@example.com", "tel:+15550100"];
    assert.deepEqual(await opener.openedAll(allowed), allowed);
    assert.match(await app.session.url(), /^zorvik-app:\/\/localhost\//);
  });
});
