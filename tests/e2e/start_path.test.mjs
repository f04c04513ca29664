// The built-in blank start page exists only for an automated launch that asks for it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startEnvironment } from "./lib/harness.mjs";

let env;
before(async () => { env = await startEnvironment(); });
after(() => env.stop());

const fetchBlank = () => fetch("/__blank").then(async (r) => ({ status: r.status, body: await r.text() }));

test("--start-path=/__blank starts on the blank page, with the bridge; otherwise the path is a 404", async () => {
  const blank = await env.launch({ args: ["--start-path=/__blank"] });
  assert.equal(await blank.session.url(), "zorvik-app://localhost/__blank");
  const page = await blank.session.run(() => ({ text: document.body.textContent.trim(), bridge: typeof window.__ZORVIK__ }));
  assert.deepEqual(page, { ok: true, value: { text: "blank", bridge: "object" } });
  await blank.stop();

  const normal = await env.launch({});
  assert.equal(await normal.session.url(), "zorvik-app://localhost/index.html");
  assert.deepEqual(await normal.session.run(fetchBlank), { ok: true, value: { status: 404, body: "Not Found" } });
  await normal.stop();
});
