// The shell's own facilities as the page calls them by name, behind the permission set.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { eventually, fakeOpener } from "./lib/fixtures.mjs";
import { invoke, makeDirs, startEnvironment } from "./lib/harness.mjs";

let env;
let app;
let opener;
let dataDir;

before(async () => {
  env = await startEnvironment();
  const dirs = makeDirs();
  // Phone numbers have no handler: the opener's failure is seen on them.
  opener = fakeOpener(dirs, ["http", "https", "mailto"]);
  // What a save killed half-way leaves behind, next to a file of the user's own.
  dataDir = path.join(dirs.data, "dev.zorvik.desktop");
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, ".projects.json.Ab12Cd"), "{}");
  fs.writeFileSync(path.join(dataDir, "notes.txt"), "kept");
  app = await env.launch({ dirs, env: { LANG: "fr_CA.UTF-8" } });
});
after(() => env && env.stop());

const call = (cmd, args) => invoke(app.session, cmd, args);

describe("start-up", () => {
  test("temporaries of interrupted saves are removed and nothing else is", async () => {
    assert.equal(await eventually(() => !fs.existsSync(path.join(dataDir, ".projects.json.Ab12Cd"))), true);
    assert.equal(fs.readFileSync(path.join(dataDir, "notes.txt"), "utf8"), "kept");
  });
});

describe("the permission set", () => {
  const cases = [
    ["granted and served", "plugin:os|platform", {}, { ok: true, value: "linux" }],
    ["the locale as a BCP 47 tag", "plugin:os|locale", {}, { ok: true, value: "fr-CA" }],
    ["not granted: unmaximize directly", "plugin:window|unmaximize", {}, { ok: false, error: "command plugin:window|unmaximize is not allowed" }],
    ["not granted: the host name", "plugin:os|hostname", {}, { ok: false, error: "command plugin:os|hostname is not allowed" }],
    ["not granted: another letter case", "plugin:OS|platform", {}, { ok: false, error: "command plugin:OS|platform is not allowed" }],
    ["granted, nothing on Linux serves it", "plugin:tray|new", {}, { ok: false, error: "plugin:tray|new is not supported on this platform" }],
    ["the updater is inactive", "plugin:updater|check", {}, { ok: false, error: "the updater is not active: no update endpoints are configured" }],
  ];
  for (const [what, cmd, args, expected] of cases) {
    test(what, async () => assert.deepEqual(await call(cmd, args), expected));
  }
});

describe("window controls", () => {
  const state = async (cmd) => (await call(`plugin:window|${cmd}`)).value;

  test("the window starts maximized; toggling maximize goes both ways", async () => {
    assert.equal(await eventually(() => state("is_maximized")), true);
    await call("plugin:window|toggle_maximize");
    assert.equal(await eventually(async () => !(await state("is_maximized"))), true);
    await call("plugin:window|internal_toggle_maximize");
    assert.equal(await eventually(() => state("is_maximized")), true);
  });

  test("full screen on and off", async () => {
    assert.equal(await state("is_fullscreen"), false);
    assert.deepEqual(await call("plugin:window|set_fullscreen", { value: true }), { ok: true, value: null });
    assert.equal(await eventually(() => state("is_fullscreen")), true);
    await call("plugin:window|set_fullscreen", { value: false });
    assert.equal(await eventually(async () => !(await state("is_fullscreen"))), true);
    const bad = await call("plugin:window|set_fullscreen", { value: "yes" });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /`value`/);
  });
});

describe("clipboard and opener", () => {
  test("text written to the clipboard reads back unchanged", async () => {
    const text = "héllo ✓\nline two";
    assert.deepEqual(await call("plugin:clipboard-manager|write_text", { text }), { ok: true, value: null });
    assert.deepEqual(await call("plugin:clipboard-manager|read_text"), { ok: true, value: text });
  });

  test("the opener hands web, mail and phone addresses to the browser and refuses the rest", async () => {
    const allowed = ["https://example.com/a?b=c&d=$(id)", "http://localhost:3100/", "mailto:a@example.com"];
    for (const url of allowed) assert.deepEqual(await call("plugin:opener|open_url", { url }), { ok: true, value: null }, url);
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "https:", "/etc/passwd"]) {
      const r = await call("plugin:opener|open_url", { url });
      assert.equal(r.ok, false, url);
      assert.match(r.error, /^Not allowed to open url /, url);
    }
    assert.deepEqual(await opener.openedAll(allowed), [...allowed].sort());
  });

  test("an address that nothing on the system opens is a failure the page can show", async () => {
    assert.deepEqual(await call("plugin:opener|open_url", { url: "tel:+15550100" }), {
      ok: false,
      error: "No application is set up to open it",
    });
    assert.ok(!opener.opened().includes("tel:+15550100"));
  });
});
