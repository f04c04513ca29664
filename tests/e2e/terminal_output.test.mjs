// Terminal output in the real window: a flood of binary output, written in pieces of every
// size and started before the page listens, reaches the page's listener complete, in order and
// as bytes (Uint8Array), so that multi-byte characters cut at event edges decode intact.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { eventually } from "./lib/fixtures.mjs";
import { makeDirs, startEnvironment } from "./lib/harness.mjs";

let env, app, dirs, expected, started;

before(async () => {
  env = await startEnvironment();
  dirs = makeDirs();
  // Every byte value, then text with two-, three- and four-byte characters, over and over:
  // about 2 MB, more than a session may have in flight before the page takes it.
  const block = Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, i) => i)), Buffer.from("héllo €uro 😀 ✓\n")]);
  expected = Buffer.concat(Array.from({ length: 7600 }, () => block));
  const data = path.join(dirs.root, "flood.bin");
  fs.writeFileSync(data, expected);
  started = path.join(dirs.root, "started");
  // Writes in pieces of 1 to 97 bytes, pausing now and then, so that reads end everywhere;
  // notes when half a MiB is out.
  const producer = path.join(dirs.root, "producer.mjs");
  fs.writeFileSync(producer, `import fs from "node:fs";
const data = fs.readFileSync(${JSON.stringify(data)});
const nap = new Int32Array(new SharedArrayBuffer(4));
let off = 0, k = 0, noted = false;
while (off < data.length) {
  const n = Math.min(1 + (k % 97), data.length - off);
  off += fs.writeSync(1, data, off, n);
  if (++k % 50 === 0) Atomics.wait(nap, 0, 0, 1);
  if (!noted && off >= 512 * 1024) { fs.writeFileSync(${JSON.stringify(started)}, ""); noted = true; }
}
Atomics.wait(nap, 0, 0, 600000);
`);
  const shell = path.join(dirs.root, "shell");
  fs.writeFileSync(shell, `#!/bin/sh\nstty raw -echo\nexec node ${producer}\n`, { mode: 0o755 });
  app = await env.launch({ dirs, env: { SHELL: shell } });
  await app.session.setTimeouts({ script: 120000 });
});
after(() => env.stop());

test("binary output reaches the listener complete, in order, as bytes", async () => {
  const created = await app.session.run(() =>
    window.__ZORVIK__.invoke("create_pty", { projectId: "e2e", projectPath: "/", rows: 24, cols: 80 }));
  assert.equal(created.ok, true, JSON.stringify(created));
  // The flood is under way before anybody listens: what it wrote so far must still arrive.
  assert.ok(await eventually(() => fs.existsSync(started), 20000), "the producer never got going");

  const r = await app.session.run(async (id, total) => {
    const chunks = [];
    let got = 0, notBytes = 0, largest = 0, resolve;
    const done = new Promise((r) => { resolve = r; });
    const decoder = new TextDecoder("utf-8");
    let text = "";
    const unlisten = await window.__ZORVIK__.listen("pty-output-" + id, (e) => {
      if (!(e.payload instanceof Uint8Array)) notBytes++;
      const bytes = Uint8Array.from(e.payload);
      chunks.push(bytes);
      got += bytes.length;
      largest = Math.max(largest, bytes.length);
      text += decoder.decode(bytes, { stream: true });
      if (got >= total) resolve();
    });
    const timer = new Promise((_, reject) => setTimeout(() => reject(new Error(`only ${got} of ${total} bytes`)), 90000));
    await Promise.race([done, timer]);
    unlisten();
    await window.__ZORVIK__.invoke("close_pty", { ptyId: id });
    const all = new Uint8Array(got);
    let at = 0;
    for (const c of chunks) { all.set(c, at); at += c.length; }
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", all));
    return {
      got, events: chunks.length, notBytes, largest,
      sha: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""),
      textMatches: text + decoder.decode() === new TextDecoder("utf-8").decode(all),
      emoji: (text.match(/😀/g) || []).length,
    };
  }, created.value, expected.length);
  assert.equal(r.ok, true, JSON.stringify(r));
  const v = r.value;
  assert.equal(v.got, expected.length);
  assert.equal(v.sha, crypto.createHash("sha256").update(expected).digest("hex"), "bytes differ or are out of order");
  assert.equal(v.notBytes, 0, "payloads must be Uint8Array");
  assert.ok(v.events > 1, "a flood this size comes in several events");
  assert.ok(v.largest <= 64 * 1024, `an event of ${v.largest} bytes`);
  assert.equal(v.textMatches, true);
  assert.equal(v.emoji, 7600);
});

test("a listener that returns a promise paces the stream and still gets every byte", async () => {
  const r = await app.session.run(async (total) => {
    const z = window.__ZORVIK__;
    const id = await z.invoke("create_pty", { projectId: "e2e", projectPath: "/", rows: 24, cols: 80 });
    const hash = [];
    let got = 0, pending = 0, most = 0, resolve;
    const done = new Promise((r) => { resolve = r; });
    const unlisten = await z.listen("pty-output-" + id, (e) => {
      hash.push(Uint8Array.from(e.payload));
      got += e.payload.length;
      if (got >= total) resolve();
      pending++;
      most = Math.max(most, pending);
      // A slow terminal: it takes 50 ms to digest each piece.
      return new Promise((r) => setTimeout(() => { pending--; r(); }, 50));
    });
    const timer = new Promise((_, reject) => setTimeout(() => reject(new Error(`only ${got} of ${total} bytes`)), 90000));
    await Promise.race([done, timer]);
    unlisten();
    await z.invoke("close_pty", { ptyId: id });
    const all = new Uint8Array(got);
    let at = 0;
    for (const c of hash) { all.set(c, at); at += c.length; }
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", all));
    return { got, most, sha: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") };
  }, expected.length);
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.equal(r.value.got, expected.length);
  assert.equal(r.value.sha, crypto.createHash("sha256").update(expected).digest("hex"));
  // Two calls in flight, each at most 256 KiB in events of up to 64 KiB: nothing more is sent
  // while the listener has not digested them.
  assert.ok(r.value.most <= 8, `${r.value.most} pieces were waiting in the listener at once`);
});
