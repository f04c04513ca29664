import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetChatStore, useChatStore } from "../stores/chat-store";
import { deferred, installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { createChatController } from "./chat-turn";
import { observeLog, type LogRecord } from "../lib/log";

const assistant = (text: string) => JSON.stringify({ type: "assistant", message: { content: [{ type: "text", text }] } });
const result = (text: string) => JSON.stringify({ type: "result", result: text });
const names = (id: string) => [`chat-event-${id}`, `chat-done-${id}`, `chat-error-${id}`];

let bridge: FakeBridge;
let logged: LogRecord[];

beforeEach(() => {
  resetChatStore();
  bridge = installFakeBridge();
  bridge.answer("send_chat_message", null).answer("abort_chat", null);
  logged = [];
  observeLog((r) => logged.push(r));
  return () => observeLog(null);
});

const chat = () => useChatStore.getState();
const roles = (id: string) => chat().sessions[id]!.messages.map((m) => `${m.role}:${m.content}`);
const line = (id: string, text: string) => bridge.fire(`chat-event-${id}`, { session_id: id, line: text });
const stderr = (id: string, text: string) => bridge.fire(`chat-error-${id}`, { session_id: id, line: text });
const done = (id: string, exit_code = 0) => bridge.fire(`chat-done-${id}`, { session_id: id, exit_code });
const listeners = (id: string) => names(id).map((n) => bridge.listenerCount(n));

describe("sending", () => {
  it("sends the first message as the first turn and the second as a later turn of the same session", async () => {
    const id = chat().createSession("/home/u/projects/app");
    const controller = createChatController();
    await controller.send("first");
    line(id, result("one"));
    done(id);
    await controller.send("second");
    expect(bridge.callsOf("send_chat_message").map((c) => c.args)).toEqual([
      { sessionId: id, message: "first", workingDir: "/home/u/projects/app", isFirstTurn: true },
      { sessionId: id, message: "second", workingDir: "/home/u/projects/app", isFirstTurn: false },
    ]);
  });

  it("has all three listeners in place before the agent starts, and removes them when the turn is done", async () => {
    const id = chat().createSession("/p");
    let atSend: number[] = [];
    bridge.on("send_chat_message", () => {
      atSend = listeners(id);
      return null;
    });
    const controller = createChatController();
    await controller.send("hi");
    expect(atSend).toEqual([1, 1, 1]);
    line(id, assistant("Hel"));
    await vi.waitFor(() => expect(chat().currentBlocks).toEqual([{ type: "text", text: "Hel" }]));
    line(id, assistant("Hello"));
    line(id, result("Hello"));
    stderr(id, "warning: something");
    done(id);
    expect(roles(id)).toEqual(["user:hi", "assistant:Hello"]);
    expect(chat().isStreaming).toBe(false);
    expect(listeners(id)).toEqual([0, 0, 0]);
    expect(logged.map((r) => r.message)).toContain("[chat stderr] warning: something");
  });

  it("refuses a second send while a turn runs", async () => {
    const id = chat().createSession("/p");
    const controller = createChatController();
    await controller.send("one");
    await controller.send("two");
    expect(bridge.callsOf("send_chat_message")).toHaveLength(1);
    expect(roles(id)).toEqual(["user:one"]);
  });

  it.each([
    { name: "an error answer", setup: (b: FakeBridge) => b.fail("send_chat_message", { type: "NotInstalled", message: "Failed to spawn claude: No such file or directory" }), reason: "Failed to spawn claude: No such file or directory" },
    { name: "a fault of the call", setup: (b: FakeBridge) => b.on("send_chat_message", () => { throw new Error("bridge gone"); }), reason: "bridge gone" },
  ])("after $name keeps the user message, says so, ends the turn and logs it", async ({ setup, reason }) => {
    setup(bridge);
    const id = chat().createSession("/p");
    expect(await createChatController().send("hi")).toBe(false);
    expect(roles(id)).toEqual(["user:hi", `status:Couldn't send the message: ${reason}`]);
    const text = `[chat error] ${reason}`;
    expect(chat().isStreaming).toBe(false);
    expect(listeners(id)).toEqual([0, 0, 0]);
    expect(logged.map((r) => r.message)).toContain(text);
  });
});

describe("batching", () => {
  it("handles a burst of lines at the next frame, in order", async () => {
    const id = chat().createSession("/p");
    await createChatController().send("go");
    for (let i = 0; i < 50; i++) line(id, assistant(`part ${i}`));
    expect(chat().currentBlocks).toEqual([]);
    await vi.waitFor(() => expect(chat().currentBlocks).toEqual([{ type: "text", text: "part 49" }]));
  });

  it("the done event keeps the lines still queued, the result among them", async () => {
    const id = chat().createSession("/p");
    await createChatController().send("go");
    line(id, assistant("the reply"));
    line(id, result("ignored"));
    done(id);
    expect(roles(id)).toEqual(["user:go", "assistant:the reply"]);
    expect(chat().isStreaming).toBe(false);
  });
});

describe("ending a turn early", () => {
  it("an aborted turn keeps the user message and drops the partial reply", async () => {
    const id = chat().createSession("/p");
    const controller = createChatController();
    await controller.send("long task");
    line(id, assistant("working on it"));
    await vi.waitFor(() => expect(chat().currentBlocks).toHaveLength(1));
    await controller.abort();
    done(id, -1);
    line(id, result("too late"));
    expect(bridge.callsOf("abort_chat").map((c) => c.args)).toEqual([{ sessionId: id }]);
    expect(roles(id)).toEqual(["user:long task", "status:Stopped"]);
    expect(chat().currentBlocks).toEqual([]);
    expect(chat().isStreaming).toBe(false);
    expect(listeners(id)).toEqual([0, 0, 0]);
  });

  it("a turn still running when the view goes away is aborted and lands nowhere", async () => {
    const old = chat().createSession("/a");
    const controller = createChatController();
    await controller.send("edit the files");
    line(old, assistant("partial"));
    await vi.waitFor(() => expect(chat().currentBlocks).toHaveLength(1));
    line(old, assistant("queued when the view goes"));
    controller.dispose();
    const next = chat().createSession("/b");
    line(old, assistant("more"));
    line(old, result("final"));
    done(old);
    expect(bridge.callsOf("abort_chat").map((c) => c.args)).toEqual([{ sessionId: old }]);
    expect(listeners(old)).toEqual([0, 0, 0]);
    expect(roles(old)).toEqual(["user:edit the files"]);
    expect(chat().sessions[next]!.messages).toEqual([]);
    expect(chat().currentBlocks).toEqual([]);
    expect(chat().isStreaming).toBe(false);
  });

  it("a view taken down while the agent starts aborts it again once it has started", async () => {
    const id = chat().createSession("/p");
    const started = deferred();
    bridge.on("send_chat_message", () => started.promise);
    const controller = createChatController();
    const sending = controller.send("hi");
    await vi.waitFor(() => expect(bridge.callsOf("send_chat_message")).toHaveLength(1));
    controller.dispose();
    started.resolve(null);
    await sending;
    expect(bridge.callsOf("abort_chat").map((c) => c.args)).toEqual([{ sessionId: id }, { sessionId: id }]);
    expect(chat().isStreaming).toBe(false);
    await controller.send("after");
    expect(bridge.callsOf("send_chat_message")).toHaveLength(1);
  });
});

describe("failures and stops land on their own turn", () => {
  it("a failed first send leaves the next send as the first turn", async () => {
    const id = chat().createSession("/p");
    const controller = createChatController();
    bridge.fail("send_chat_message", { type: "NotInstalled", message: "no agent" });
    expect(await controller.send("one")).toBe(false);
    bridge.answer("send_chat_message", null);
    expect(await controller.send("two")).toBe(true);
    done(id);
    await controller.send("three");
    expect(bridge.callsOf("send_chat_message").map((c) => [c.args.message, c.args.isFirstTurn])).toEqual([
      ["one", true],
      ["two", true],
      ["three", false],
    ]);
  });

  it.each([
    // exit code, error lines before and after the end, the line shown
    [1, ["  API key missing  "], [], "API key missing"],
    [1, [], ["API key missing"], "The agent exited with code 1."],
    [2, [], [], "The agent exited with code 2."],
    [-1, [], [], "The agent stopped unexpectedly."],
  ])("an agent ending with %i shows why the turn failed", async (exitCode, before, after, shown) => {
    const id = chat().createSession("/p");
    await createChatController().send("hi");
    before.forEach((text) => stderr(id, text));
    done(id, exitCode);
    after.forEach((text) => stderr(id, text));
    expect(roles(id)).toEqual(["user:hi", `status:${shown}`]);
    expect(chat().sessions[id]!.messages[1]!.tone).toBe("error");
    expect(chat().isStreaming).toBe(false);
    expect(listeners(id)).toEqual([0, 0, 0]);
  });

  it("a failed turn's line keeps its text through the next turn's error output, and no listener of either stays", async () => {
    const id = chat().createSession("/p");
    const controller = createChatController();
    await controller.send("one");
    stderr(id, "API key missing");
    done(id, 1);
    expect(listeners(id)).toEqual([0, 0, 0]);
    await controller.send("two");
    stderr(id, "rate limited");
    done(id, 1);
    expect(roles(id)).toEqual(["user:one", "status:API key missing", "user:two", "status:rate limited"]);
    expect(listeners(id)).toEqual([0, 0, 0]);
  });

  it("after Stop the next turn waits for the old turn's end, and the old turn's late lines land nowhere", async () => {
    const id = chat().createSession("/p");
    const controller = createChatController();
    await controller.send("one");
    await controller.abort();
    const second = controller.send("two");
    await vi.waitFor(() => expect(chat().isStreaming).toBe(true));
    expect(bridge.callsOf("send_chat_message")).toHaveLength(1);

    line(id, assistant("old reply"));
    line(id, result("old reply"));
    done(id, -1);
    await second;
    expect(bridge.callsOf("send_chat_message")).toHaveLength(2);
    expect(chat().isStreaming).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(chat().currentBlocks).toEqual([]);
    expect(listeners(id)).toEqual([1, 1, 1]);

    line(id, result("new reply"));
    done(id);
    expect(roles(id)).toEqual(["user:one", "status:Stopped", "user:two", "assistant:new reply"]);
  });

  it("a stopped turn whose end never comes holds the next send only for the bound", async () => {
    const id = chat().createSession("/p");
    vi.useFakeTimers();
    try {
      const controller = createChatController({ stoppedTurnEndWaitMs: 3000 });
      await controller.send("one");
      await controller.abort();
      const second = controller.send("two");
      await vi.advanceTimersByTimeAsync(2999);
      expect(bridge.callsOf("send_chat_message")).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(await second).toBe(true);
      expect(bridge.callsOf("send_chat_message")).toHaveLength(2);
      // Only the new turn listens, and its reply lands.
      expect(listeners(id)).toEqual([1, 1, 1]);
      line(id, result("new reply"));
      done(id);
      await vi.advanceTimersByTimeAsync(100);
      expect(roles(id)).toEqual(["user:one", "status:Stopped", "user:two", "assistant:new reply"]);
      // The turn after it, with nothing stopped, does not wait.
      expect(await controller.send("three")).toBe(true);
      expect(bridge.callsOf("send_chat_message")).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a late send answer of a stopped turn aborts that turn, never the next one", async () => {
    const id = chat().createSession("/p");
    const started = deferred();
    bridge.on("send_chat_message", () => started.promise);
    const controller = createChatController();
    const first = controller.send("one");
    await vi.waitFor(() => expect(bridge.callsOf("send_chat_message")).toHaveLength(1));
    await controller.abort();
    bridge.answer("send_chat_message", null);
    const second = controller.send("two");
    started.resolve(null);
    await first;
    // The follow-up abort goes out before the next turn's agent is asked for.
    await vi.waitFor(() => expect(bridge.callsOf("abort_chat")).toHaveLength(2));
    expect(bridge.callsOf("send_chat_message")).toHaveLength(1);
    done(id, -1);
    await second;
    expect(bridge.callsOf("send_chat_message")).toHaveLength(2);
    expect(bridge.calls.map((c) => c.cmd)).toEqual([
      "send_chat_message",
      "abort_chat",
      "abort_chat",
      "send_chat_message",
    ]);
    expect(chat().isStreaming).toBe(true);
  });
});
