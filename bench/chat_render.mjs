// Chat rendering in the real window: a scripted turn of 2,000 stream lines (text, tool calls and
// their results) from a fake agent, from the first line reaching the page to the final message
// rendered in the chat view, beside the time the same lines take to reach the page as bare
// events (a listener that only counts them), alternating in one run. Both runs start the same
// fake agent through send_chat_message; it waits on a FIFO until the page listens.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { startEnvironment } from "../tests/e2e/lib/harness.mjs";
import { waitInPage } from "../tests/e2e/ui_support/screens.mjs";
import { createFirstProject, goProjectEnv, installFakeClaude, removeGoCache, workbenchDirs } from "../tests/e2e/ui_support/workbench.mjs";

const RUNS = Math.max(3, Number(process.env.BENCH_RUNS || 5));
const LINES = Number(process.env.BENCH_LINES || 2000);

function script(marker) {
  const lines = [{ type: "system", subtype: "init" }];
  for (let i = 1; lines.length < LINES - 1; i++) {
    switch (i % 4) {
      case 0:
        lines.push({ type: "assistant", message: { content: [{ type: "text", text: `Step ${i}: reading **main.go** and \`handlers.go\`, then a list:\n\n- one\n- two` }] } });
        break;
      case 1:
        lines.push({ type: "assistant", message: { content: [{ type: "tool_use", id: `t${i}`, name: "Bash", input: { command: `go test ./... # ${i}` } }] } });
        break;
      case 2:
        lines.push({ type: "user", message: { content: [{ type: "tool_result", tool_use_id: `t${i - 1}`, content: "ok  \tapp\t0.01s" }] } });
        break;
      default:
        lines.push({ type: "assistant", message: { content: [
          { type: "tool_use", id: `e${i}`, name: "Edit", input: { file_path: "handlers.go", old_string: "a", new_string: "b" } },
          { type: "tool_result", tool_use_id: `e${i}`, content: [{ type: "text", text: "updated" }] },
          { type: "text", text: `Edited in step ${i}.\n\n\`\`\`go\nfunc step${i}() int { return ${i} }\n\`\`\`` },
        ] } });
    }
  }
  lines[lines.length - 1] = { type: "assistant", message: { content: [{ type: "text", text: `All done. ${marker}` }] } };
  lines.push({ type: "result", subtype: "success", result: "ignored" });
  return lines;
}

async function ok(promise) {
  const r = await promise;
  if (!r.ok) throw new Error(`page script failed: ${JSON.stringify(r.error)}`);
  return r.value;
}

async function until(fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 10));
  }
}

const median = (x) => {
  const s = x.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const goCache = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-gocache-"));
const env = await startEnvironment();
const dirs = workbenchDirs();
const claude = installFakeClaude(dirs);
claude.reply("Bench", script("FINAL-MARK"));
const gate = path.join(claude.dir, "Bench.gate");
execFileSync("mkfifo", [gate]);
const app = await env.launch({ env: goProjectEnv(goCache), dirs });
const session = app.session;

// Waits for the fake agent's next call, then answers its session id.
async function nextCall(before) {
  await until(() => claude.calls().length > before);
  const call = claude.calls()[before];
  return call[call.indexOf("--session-id") + 1] || call[call.indexOf("--resume") + 1];
}

// Through the chat view: typed into the input bar; timed from the first line at the page to
// the final message rendered (the streaming row gone, the reply in the list).
async function viaChatView() {
  const before = claude.calls().length;
  await ok(session.run(() => {
    const area = document.querySelector('textarea[placeholder="Send a message..."]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, "Bench the view");
    area.dispatchEvent(new Event("input", { bubbles: true }));
    area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    return true;
  }));
  const id = await nextCall(before);
  await ok(session.run((sid) => new Promise((resolve) => {
    window.__bench = { first: null, final: null };
    window.__ZORVIK__.listen(`chat-event-${sid}`, () => { window.__bench.first ??= performance.now(); }).then(() => resolve(true));
    const list = document.querySelector("[data-testid=chat-messages]");
    const finals = () => [...list.querySelectorAll("[data-role=assistant]:not([data-streaming])")];
    const start = finals().length;
    const observer = new MutationObserver(() => {
      const rows = finals();
      if (rows.length > start && rows[rows.length - 1].textContent.includes("FINAL-MARK")) {
        window.__bench.final = performance.now();
        observer.disconnect();
      }
    });
    observer.observe(list, { childList: true, subtree: true, characterData: true });
  }), id));
  fs.writeFileSync(gate, "go\n");
  const r = await ok(session.run(() => new Promise((resolve) => {
    (function poll() { if (window.__bench.final) resolve(window.__bench); else setTimeout(poll, 20); })();
  })));
  await waitInPage(session, () => document.querySelector('button[aria-label="Send"]'));
  return r.final - r.first;
}

// The same lines as bare events: a listener that counts them, from the first to the last.
async function bareEvents() {
  const before = claude.calls().length;
  const id = await ok(session.run((lines) => new Promise((resolve) => {
    const sid = crypto.randomUUID();
    window.__bare = { first: null, last: null, n: 0 };
    window.__ZORVIK__.listen(`chat-event-${sid}`, () => {
      const b = window.__bare;
      b.first ??= performance.now();
      if (++b.n === lines) b.last = performance.now();
    }).then(() => {
      window.__ZORVIK__.invoke("send_chat_message", { sessionId: sid, message: "Bench bare", workingDir: "/tmp", isFirstTurn: true });
      resolve(sid);
    });
  }), LINES));
  await nextCall(before);
  fs.writeFileSync(gate, "go\n");
  const r = await ok(session.run(() => new Promise((resolve) => {
    (function poll() { if (window.__bare.last) resolve(window.__bare); else setTimeout(poll, 20); })();
  })));
  void id;
  return r.last - r.first;
}

try {
  await createFirstProject(session, "Chat Bench");
  await ok(session.run(() => { document.querySelector('[aria-label="Chat"]').click(); return true; }));
  await waitInPage(session, () => document.querySelector('textarea[placeholder="Send a message..."]:not(:disabled)'));
  await viaChatView();
  await bareEvents();
  const view = [], bare = [];
  for (let i = 0; i < RUNS; i++) {
    for (const which of i % 2 ? ["bare", "view"] : ["view", "bare"]) {
      if (which === "view") view.push(await viaChatView());
      else bare.push(await bareEvents());
    }
  }
  const ms = (x) => `${x.toFixed(0)} ms`;
  console.log(`chat rendering in the real window: ${LINES} stream lines, ${RUNS} turns each`);
  console.log(`  chat view, first line to final message rendered: median ${ms(median(view))} (min ${ms(Math.min(...view))}, max ${ms(Math.max(...view))})`);
  console.log(`  bare events, first line to last line at the page: median ${ms(median(bare))} (min ${ms(Math.min(...bare))}, max ${ms(Math.max(...bare))})`);
  console.log(`  ratio: ${(median(view) / median(bare)).toFixed(2)}x (target <= 2x)`);
} finally {
  await app.stop();
  await env.stop();
  removeGoCache(goCache);
}
