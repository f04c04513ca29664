// The chat view in the real window, with a fake agent on the app's search path that plays a
// scripted stream-json conversation: text, a tool call and its result, a final result; a
// later turn resumes the same session; Stop ends a long turn and its agent.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";
import { startEnvironment } from "./lib/harness.mjs";
import { quitAndStop, screenshotBothThemes, waitInPage } from "./ui_support/screens.mjs";
import { createFirstProject, goProjectEnv, installFakeClaude, removeGoCache, setWindowSize, SIZES, workbenchDirs } from "./ui_support/workbench.mjs";
import { activeAppWindow, clickAt, screenPoint, xdotool } from "./ui_support/x11_input.mjs";
import { execFileSync, spawn } from "node:child_process";

const REPLY = "Here is the **plan**:\n\n| step | file |\n|---|---|\n| 1 | `main.go` |\n\n- [x] read the code\n- [ ] add the route\n\n```go\nfunc hello(w http.ResponseWriter, r *http.Request) {\n\tfmt.Fprintln(w, \"hi\")\n}\n```\n\nDone — the route answers on `/hello`.";

const CONVERSATION = [
  { type: "system", subtype: "init", session_id: "s" },
  { type: "assistant", message: { content: [{ type: "text", text: "Let me look at the project." }] } },
  { type: "assistant", message: { content: [{ type: "tool_use", id: "toolu_1", name: "Read", input: { file_path: "main.go" } }] } },
  { type: "user", message: { content: [{ type: "tool_result", tool_use_id: "toolu_1", content: "package main" }] } },
  "this line is not JSON",
  {
    type: "assistant",
    message: {
      content: [
        { type: "tool_use", id: "toolu_2", name: "Edit", input: { file_path: "handlers.go", old_string: "a", new_string: "b" } },
        { type: "tool_result", tool_use_id: "toolu_2", content: [{ type: "text", text: "The file handlers.go has been updated." }] },
        { type: "text", text: REPLY },
      ],
    },
  },
  { type: "result", subtype: "success", result: "ignored: blocks came first" },
];

async function ok(promise) {
  const r = await promise;
  if (!r.ok) throw new Error(`page script failed: ${JSON.stringify(r.error)}`);
  return r.value;
}

/** Types into the chat's text area and presses Enter, as React sees keyboard input. */
function sendMessage(session, text) {
  return ok(session.run((t) => {
    const area = document.querySelector('textarea[placeholder="Send a message..."]');
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    setter.call(area, t);
    area.dispatchEvent(new Event("input", { bubbles: true }));
    area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    return true;
  }, text));
}

const assistantRows = () => [...document.querySelectorAll("[data-testid=chat-messages] [data-role=assistant]")].length;

describe("chat view", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env;
  let app;
  let claude;
  let dirs;
  const goCache = fs.mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-gocache-"));

  before(async () => {
    env = await startEnvironment();
    dirs = workbenchDirs();
    claude = installFakeClaude(dirs);
    const story = Array.from({ length: 60 }, (_, i) => `Line ${i + 1} of a long answer.`).join("\n\n");
    const done = { type: "result", subtype: "success", result: "ignored: blocks came first" };
    claude.reply("Long", [{ type: "assistant", message: { content: [{ type: "text", text: story }] } }, done]);
    claude.reply("Slow", [{ type: "assistant", message: { content: [{ type: "text", text: `Slow answer.\n\n${story}` }] } }, done]);
    execFileSync("mkfifo", [path.join(claude.dir, "Slow.gate")]);
    claude.reply("Add", CONVERSATION);
    claude.reply("Thanks", [{ type: "result", subtype: "success", result: "You are welcome." }]);
    claude.reply("Refactor", [
      { type: "assistant", message: { content: [{ type: "text", text: "Working on the refactor, step 1 of 40" }] } },
    ], { hold: true });
    claude.fail("Explain", "Error: API key missing\n");
    app = await env.launch({ env: goProjectEnv(goCache), dirs });
    await createFirstProject(app.session, "Chat Shop");
    await waitInPage(app.session, () => document.querySelector('[aria-label="Chat"]'), 30000);
    await ok(app.session.run(() => { document.querySelector('[aria-label="Chat"]').click(); return true; }));
    await waitInPage(app.session, () => document.querySelector("[data-testid=chat-empty]"));
  });

  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
    removeGoCache(goCache);
  });

  it("streams a scripted turn into the view: Markdown, highlighted code and tool cards", async () => {
    await sendMessage(app.session, "Add a /hello route");
    // A reply shows as plain text until the Markdown renderer's code has arrived.
    await waitInPage(app.session, () => document.querySelector("[data-testid=chat-messages]")?.textContent.includes("the route answers on") &&
      document.querySelector("[data-testid=chat-messages] table") &&
      !document.querySelector("[data-testid=stream-cursor]") && document.querySelector('button[aria-label="Send"]'), 20000);
    const view = await ok(app.session.run(() => {
      const rows = [...document.querySelectorAll("[data-testid=chat-messages] [data-role]")];
      const last = rows[rows.length - 1];
      return {
        roles: rows.map((r) => r.dataset.role),
        user: rows[0].textContent.trim(),
        cards: [...last.querySelectorAll("[data-testid=tool-card] button")].map((b) => b.textContent.trim()),
        table: last.querySelector("table td code")?.textContent,
        tasks: last.querySelectorAll("input[type=checkbox]").length,
        highlighted: last.querySelectorAll("pre code.language-go [class^=hljs-]").length,
        strong: last.querySelector("strong")?.textContent,
      };
    }));
    assert.deepEqual(view.roles, ["user", "assistant"]);
    assert.equal(view.user, "Add a /hello route");
    assert.deepEqual(view.cards, ["Edit", "Result"]);
    assert.equal(view.table, "main.go");
    assert.equal(view.tasks, 2);
    assert.ok(view.highlighted > 0, "the Go block is highlighted");
    assert.equal(view.strong, "plan");

    const [call] = claude.turns();
    assert.equal(call.length, 8, call.join(" "));
    assert.deepEqual([...call.slice(0, 5), ...call.slice(6)], ["-p", "--output-format", "stream-json", "--verbose", "--session-id", "--", "Add a /hello route"]);
    assert.match(call[5], /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    // Open both cards for the screenshot; the result card shows the compact JSON of its list.
    await ok(app.session.run(() => {
      for (const b of document.querySelectorAll("[data-testid=tool-card] > button")) b.click();
      return true;
    }));
    const opened = await ok(app.session.run(() => document.querySelector("[data-testid=chat-messages]").textContent));
    assert.ok(opened.includes('[{"type":"text","text":"The file handlers.go has been updated."}]'), opened);
    assert.ok(opened.includes('"file_path": "handlers.go"'), opened);
    await screenshotBothThemes(app.session, "chat");
  });

  it("sends the next message as a later turn of the same session", async () => {
    await sendMessage(app.session, "Thanks!");
    await waitInPage(app.session, () => document.querySelector("[data-testid=chat-messages]")?.textContent.includes("You are welcome."), 20000);
    const calls = claude.turns();
    assert.equal(calls.length, 2);
    assert.deepEqual(calls[1], ["-p", "--output-format", "stream-json", "--verbose", "--resume", calls[0][5], "--", "Thanks!"]);
  });

  it("Stop ends a long turn: the partial reply goes, the user's message stays, the agent is gone", async () => {
    const before = await ok(app.session.run(assistantRows));
    await sendMessage(app.session, "Refactor everything");
    await waitInPage(app.session, () => document.querySelector("[data-testid=chat-messages]")?.textContent.includes("step 1 of 40") &&
      document.querySelector("[data-testid=stream-cursor]"), 20000);
    assert.ok(await eventually(() => claude.running("Refactor"), 5000), "the long turn's agent runs");
    await ok(app.session.run(() => { document.querySelector('button[aria-label="Stop"]').click(); return true; }));
    await waitInPage(app.session, () => document.querySelector('button[aria-label="Send"]') && !document.querySelector("[data-testid=stream-cursor]"));
    const text = await ok(app.session.run(() => document.querySelector("[data-testid=chat-messages]").textContent));
    assert.ok(text.includes("Refactor everything"));
    assert.ok(!text.includes("step 1 of 40"));
    assert.equal(await ok(app.session.run(assistantRows)), before);
    assert.equal(await ok(app.session.run(() => document.querySelector("[data-role=status][data-tone=stopped]:last-child")?.textContent)), "Stopped");
    assert.ok(await eventually(() => !claude.running("Refactor"), 10000), "the agent was stopped");
  });

  it("a failing agent's turn ends with the agent's error, and the next send still works", async () => {
    await sendMessage(app.session, "Explain the project");
    const shown = await waitInPage(app.session, () => document.querySelector("[data-role=status][data-tone=error]")?.textContent, 20000);
    assert.equal(shown, "Error: API key missing");
    await waitInPage(app.session, () => document.querySelector('button[aria-label="Send"]') && !document.querySelector("[data-testid=stream-cursor]"));
    await screenshotBothThemes(app.session, "chat-failed-turn");
    await sendMessage(app.session, "Thanks again");
    await waitInPage(app.session, () => document.querySelectorAll("[data-testid=chat-messages] [data-role=assistant]").length >= 3, 20000);
  });

  it("a message sent while scrolled up brings the chat to its end; new content below offers a jump", async () => {
    const { session } = app;
    const distance = () => session.run(() => {
      const el = document.querySelector("[data-testid=chat-messages]");
      return el.scrollHeight - el.scrollTop - el.clientHeight;
    }).then((r) => r.value);
    const win = await activeAppWindow(env.display, dirs);
    const wheelUp = async () => {
      const at = await screenPoint(session, env.display, win, "[data-testid=chat-messages]");
      xdotool(env.display, "mousemove", Math.round(at.x), Math.round(at.y), "click", "--repeat", "25", "--delay", "10", "4");
      await waitInPage(session, () => {
        const el = document.querySelector("[data-testid=chat-messages]");
        return el.scrollHeight - el.scrollTop - el.clientHeight > 400;
      });
    };
    const typeAndSend = async (text) => {
      const at = await screenPoint(session, env.display, win, 'textarea[placeholder="Send a message..."]');
      clickAt(env.display, at.x, at.y);
      await waitInPage(session, () => document.activeElement?.matches('textarea[placeholder="Send a message..."]'));
      xdotool(env.display, "type", "--delay", "0", text);
      xdotool(env.display, "key", "Return");
    };
    const idle = () => waitInPage(session, () => document.querySelector('button[aria-label="Send"]') && !document.querySelector("[data-testid=stream-cursor]"), 20000);

    await idle();
    // A new conversation: the terminal and back.
    await ok(session.run(() => { document.querySelector('[aria-label="Terminal"]').click(); return true; }));
    await waitInPage(session, () => document.querySelector("[data-testid=terminal]"));
    await ok(session.run(() => { document.querySelector('[aria-label="Chat"]').click(); return true; }));
    await waitInPage(session, () => document.querySelector("[data-testid=chat-empty]"));
    await sendMessage(session, "Long one");
    await waitInPage(session, () => document.querySelector("[data-testid=chat-messages]")?.textContent.includes("Line 60 of a long answer."), 20000)
      .catch(async (e) => assert.fail(`${e.message}; calls ${JSON.stringify(claude.calls().slice(-2))}; shown ${(await session.run(() => document.querySelector("[data-testid=chat-messages]")?.textContent.slice(-300))).value}`));
    await idle();

    // Scrolled up by the wheel, the person sends: the chat goes to its end and follows the reply.
    await wheelUp();
    await typeAndSend("Long two");
    await waitInPage(session, () => [...document.querySelectorAll("[data-testid=chat-messages] [data-role=assistant]")].at(-1)?.textContent.includes("Line 60") &&
      [...document.querySelectorAll("[data-testid=chat-messages] [data-role=user]")].at(-1)?.textContent === "Long two", 20000);
    await idle();
    await waitInPage(session, () => {
      const el = document.querySelector("[data-testid=chat-messages]");
      return el.scrollHeight - el.scrollTop - el.clientHeight <= 50;
    }, 10000).catch(async (e) => assert.fail(`the chat stayed ${await distance()} px above its end: ${e.message}`));
    assert.equal(await session.run(() => document.querySelector("[data-testid=chat-jump-latest]")).then((r) => r.value), null);

    // A reply that arrives while the person reads above: the jump control shows, and takes them down.
    await typeAndSend("Slow one");
    assert.ok(await eventually(() => claude.turns().some((c) => c.at(-1) === "Slow one"), 20000), "the slow turn started");
    await wheelUp();
    spawn("sh", ["-c", 'echo go > "$0"', path.join(claude.dir, "Slow.gate")], { stdio: "ignore" });
    await waitInPage(session, () => document.querySelector("[data-testid=chat-jump-latest]"), 20000);
    await idle();
    assert.ok((await distance()) > 400);
    for (const [w, h] of SIZES) {
      await setWindowSize(session, w, h);
      await waitInPage(session, () => document.querySelector("[data-testid=chat-jump-latest]"));
      await screenshotBothThemes(session, `chat-jump-latest-${w}x${h}`);
    }
    const jump = await screenPoint(session, env.display, win, "[data-testid=chat-jump-latest]");
    clickAt(env.display, jump.x, jump.y);
    await waitInPage(session, () => {
      const el = document.querySelector("[data-testid=chat-messages]");
      return !document.querySelector("[data-testid=chat-jump-latest]") && el.scrollHeight - el.scrollTop - el.clientHeight <= 50;
    }, 10000);
  });
});
