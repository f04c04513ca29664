import { beforeEach, describe, expect, it } from "vitest";
import type { ChatBlock } from "../lib/chat-stream";
import { resetChatStore, useChatStore } from "./chat-store";

const assistant = (...content: unknown[]) => JSON.stringify({ type: "assistant", message: { role: "assistant", content } });
const result = (value: unknown) => JSON.stringify({ type: "result", subtype: "success", result: value });

// Plays `lines` as one turn of a fresh session and answers its messages and blocks in progress.
function playTurn(lines: string[]) {
  const chat = useChatStore.getState();
  const id = chat.createSession("/p");
  chat.addUserMessage("hi");
  chat.startTurn(id);
  for (const line of lines) useChatStore.getState().handleStreamEvent(id, line);
  const s = useChatStore.getState();
  return { messages: s.sessions[id]!.messages.slice(1), current: s.currentBlocks };
}

beforeEach(() => resetChatStore());

describe("stream handling", () => {
  const cases: Array<{ name: string; lines: string[]; blocks: ChatBlock[][]; content?: string[]; current?: ChatBlock[] }> = [
    {
      name: "two assistant lines keep only the second's blocks",
      lines: [assistant({ type: "text", text: "first" }), assistant({ type: "text", text: "sec" }, { type: "text", text: "ond" }), result("ignored")],
      blocks: [[{ type: "text", text: "sec" }, { type: "text", text: "ond" }]],
      content: ["second"],
    },
    {
      name: "a result line alone gives one text block",
      lines: [result("Only the result")],
      blocks: [[{ type: "text", text: "Only the result" }]],
      content: ["Only the result"],
    },
    { name: "a blank result alone gives no message", lines: [result("  \n ")], blocks: [] },
    { name: "a result that is not text gives no message", lines: [result({ text: "x" })], blocks: [] },
    {
      name: "a result after blocks keeps the blocks and ignores its text",
      lines: [assistant({ type: "text", text: "from blocks" }), result("from result")],
      blocks: [[{ type: "text", text: "from blocks" }]],
      content: ["from blocks"],
    },
    {
      name: "tool input objects are indented JSON, result lists compact JSON, texts unchanged",
      lines: [
        assistant(
          { type: "tool_use", id: "t1", name: "Read", input: { file_path: "/p/main.go", limit: 2 } },
          { type: "tool_result", tool_use_id: "t1", content: [{ type: "text", text: "package main" }] },
          { type: "tool_use", id: "t2", name: "Bash", input: "ls -la" },
          { type: "tool_result", tool_use_id: "t2", content: "a\nb" },
          { type: "thinking", thinking: "skipped" },
          { type: "text" },
        ),
        result("done"),
      ],
      blocks: [[
        { type: "tool_use", toolId: "t1", toolName: "Read", toolInput: '{\n  "file_path": "/p/main.go",\n  "limit": 2\n}' },
        { type: "tool_result", toolId: "t1", toolResult: '[{"type":"text","text":"package main"}]' },
        { type: "tool_use", toolId: "t2", toolName: "Bash", toolInput: "ls -la" },
        { type: "tool_result", toolId: "t2", toolResult: "a\nb" },
        { type: "text", text: "" },
      ]],
      content: [""],
    },
    {
      name: "lines that are not JSON, not objects or of other types are ignored",
      lines: ["not json", "{\"type\":", "[1,2]", "42", JSON.stringify({ type: "system", subtype: "init" }),
        JSON.stringify({ type: "assistant" }), JSON.stringify({ type: "assistant", message: { content: "text" } }),
        assistant({ type: "text", text: "kept" })],
      blocks: [],
      current: [{ type: "text", text: "kept" }],
    },
  ];
  it.each(cases)("$name", ({ lines, blocks, content, current }) => {
    const { messages, current: inProgress } = playTurn(lines);
    expect(messages.map((m) => m.blocks)).toEqual(blocks);
    expect(messages.every((m) => m.role === "assistant")).toBe(true);
    if (content) expect(messages.map((m) => m.content)).toEqual(content);
    expect(inProgress).toEqual(current ?? []);
  });
});

describe("a turn belongs to its session", () => {
  it("drops lines and replies of any session but the running turn's", () => {
    const chat = useChatStore.getState();
    const first = chat.createSession("/a");
    chat.addUserMessage("to a");
    chat.startTurn(first);
    const second = useChatStore.getState().createSession("/b");
    const s = useChatStore.getState();
    s.handleStreamEvent(second, assistant({ type: "text", text: "stray" }));
    s.handleStreamEvent(second, result("stray"));
    expect(useChatStore.getState().currentBlocks).toEqual([]);
    s.handleStreamEvent(first, result("for a"));
    const after = useChatStore.getState();
    expect(after.sessions[first]!.messages.map((m) => m.content)).toEqual(["to a", "for a"]);
    expect(after.sessions[second]!.messages).toEqual([]);
  });

  it("an ended turn takes no more lines, and the next user message starts empty", () => {
    const chat = useChatStore.getState();
    const id = chat.createSession("/a");
    chat.addUserMessage("one");
    chat.startTurn(id);
    chat.handleStreamEvent(id, assistant({ type: "text", text: "partial" }));
    chat.endTurn(id);
    chat.handleStreamEvent(id, result("late"));
    const s = useChatStore.getState();
    expect(s.isStreaming).toBe(false);
    expect(s.currentBlocks).toEqual([]);
    expect(s.sessions[id]!.messages.map((m) => m.role)).toEqual(["user"]);
  });

  it("a user message without an active session is not kept", () => {
    useChatStore.getState().addUserMessage("nowhere");
    expect(useChatStore.getState().sessions).toEqual({});
  });
});
