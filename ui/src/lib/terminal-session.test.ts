import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentTemplate } from "../bindings";
import { deferred } from "../test/fake-bridge";
import { Terminal } from "../test/fake-xterm";
import { flush, installFakeCore, type FakeCore } from "../test/projects";
import { appendTail, launchLine, TerminalSession } from "./terminal-session";

const bytes = (text: string) => Array.from(new TextEncoder().encode(text));
const writes = (core: FakeCore) => core.callsOf("write_pty").map((c) => c.args.data as number[]);
const text = (data: number[]) => new TextDecoder().decode(Uint8Array.from(data));

function open(template: AgentTemplate = "codex") {
  const widget = new Terminal({});
  const ids: Array<string | null> = [];
  const session = new TerminalSession({ projectId: "p1", projectPath: "/projects/p1", template, widget, onPtyId: (id) => ids.push(id) });
  return { widget, session, ids };
}

describe("launch line", () => {
  it.each([
    ["claude", "claude --dangerously-skip-permissions"],
    ["codex", "codex --dangerously-bypass-approvals-and-sandbox"],
    ["gemini", "gemini --yolo"],
  ] as const)("runs %s in the restart loop", (template, command) => {
    expect(launchLine(template)).toBe(
      `export PATH="$__ZORVIK_PATH"; trap '' INT; clear; while true; do ${command}; echo ""; echo "Restarting in 2s..."; sleep 2; done\n`,
    );
  });
});

describe("output tail", () => {
  it.each([
    { before: 1999, add: 1, kept: 2000 },
    { before: 2000, add: 1, kept: 1000 },
    { before: 0, add: 2001, kept: 1000 },
  ])("$before + $add characters keeps $kept", ({ before, add, kept }) => {
    const tail = appendTail("a".repeat(before), "b".repeat(add));
    expect(tail).toHaveLength(kept);
    expect(tail.endsWith("b")).toBe(true);
  });
});

describe("terminal session", () => {
  let core: FakeCore;
  beforeEach(() => {
    vi.useFakeTimers();
    core = installFakeCore();
  });
  afterEach(() => vi.useRealTimers());

  it("opens the PTY with the widget's size and types the launch line 500 ms after the first output only", async () => {
    const { session, ids } = open("gemini");
    await session.start();
    expect(core.callsOf("create_pty")[0]?.args).toEqual({ projectId: "p1", projectPath: "/projects/p1", rows: 24, cols: 80 });
    const id = session.id!;
    expect(ids).toEqual([id]);

    await vi.advanceTimersByTimeAsync(5000);
    expect(writes(core)).toEqual([]); // nothing before the shell has spoken

    core.fire(`pty-output-${id}`, bytes("$ "));
    await vi.advanceTimersByTimeAsync(499);
    expect(writes(core)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes(core).map(text)).toEqual([launchLine("gemini")]);

    core.fire(`pty-output-${id}`, bytes("more"));
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes(core)).toHaveLength(1); // once per session
  });

  it("writes number lists and byte arrays to the widget unchanged", async () => {
    const { session, widget } = open();
    await session.start();
    core.fire(`pty-output-${session.id}`, [104, 105]);
    core.fire(`pty-output-${session.id}`, Uint8Array.of(0xe2, 0x82));
    expect(widget.written.map((b) => Array.from(b))).toEqual([[104, 105], [0xe2, 0x82]]);
    expect(widget.written.every((b) => b instanceof Uint8Array)).toBe(true);
  });

  it("answers a restart prompt split over two chunks with three interrupts, and sends nothing after take-down", async () => {
    const { session } = open();
    await session.start();
    const id = session.id!;
    core.fire(`pty-output-${id}`, bytes("$ "));
    await vi.advanceTimersByTimeAsync(500);
    core.callsOf("write_pty").length = 0;
    core.calls.length = 0;

    core.fire(`pty-output-${id}`, bytes("error. Press 'r' to re"));
    core.fire(`pty-output-${id}`, bytes("start"));
    await vi.advanceTimersByTimeAsync(499);
    expect(writes(core)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes(core)).toEqual([[3]]);
    await vi.advanceTimersByTimeAsync(200);
    expect(writes(core)).toEqual([[3], [3]]);
    await vi.advanceTimersByTimeAsync(200);
    expect(writes(core)).toEqual([[3], [3], [3]]);

    // A second prompt, then the view goes before the interrupts are due.
    core.fire(`pty-output-${id}`, bytes("Press 'r' to restart"));
    session.dispose();
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes(core)).toEqual([[3], [3], [3]]);
    expect(core.callsOf("close_pty").map((c) => c.args)).toEqual([{ ptyId: id }]);
    core.fire(`pty-output-${id}`, bytes("late"));
    expect(core.listenerCount(`pty-output-${id}`)).toBe(0);
  });

  it("sends no launch line when the view goes within 500 ms of the first output", async () => {
    const { session } = open();
    await session.start();
    core.fire(`pty-output-${session.id}`, bytes("$ "));
    session.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes(core)).toEqual([]);
  });

  it("closes a session that create_pty opens after the take-down", async () => {
    const pending = core.hang("create_pty");
    const { session, ids } = open();
    const started = session.start();
    session.dispose();
    pending.resolve("pty-late");
    await started;
    expect(core.callsOf("close_pty").map((c) => c.args)).toEqual([{ ptyId: "pty-late" }]);
    expect(ids).toEqual([]);
    expect(core.listenerCount("pty-output-pty-late")).toBe(0);
  });

  it("closes the session when the view goes while its output listener registers", async () => {
    const gate = deferred<void>();
    const listen = core.listen.bind(core);
    core.listen = async (event, handler) => {
      await gate.promise;
      return listen(event, handler);
    };
    const { session } = open();
    const started = session.start();
    await flush();
    const id = session.id;
    expect(id).not.toBeNull();
    session.dispose();
    gate.resolve();
    await started;
    await flush();
    expect(core.callsOf("close_pty").map((c) => c.args)).toEqual([{ ptyId: id }]);
    expect(core.listenerCount(`pty-output-${id}`)).toBe(0);
  });

  it("leaves the widget empty and sends nothing when create_pty fails", async () => {
    core.fail("create_pty", { type: "ProcessError", message: "no shell" });
    const { session, widget, ids } = open();
    await session.start();
    widget.type("ls\n");
    expect(writes(core)).toEqual([]);
    expect(ids).toEqual([]);
  });

  it("sends typed text as UTF-8, binary input one byte per character, and a multi-line paste as one write", async () => {
    const { session, widget } = open();
    await session.start();
    widget.type("é\r");
    widget.binary("\x1b[M\xff");
    session.sendText("line one\nline two\n");
    expect(writes(core)).toEqual([[0xc3, 0xa9, 13], [0x1b, 0x5b, 0x4d, 0xff], bytes("line one\nline two\n")]);
  });

  it("sends a new grid size on each change", async () => {
    const { session } = open();
    await session.start();
    session.resize(24, 80);
    session.resize(30, 100);
    session.resize(30, 100);
    session.resize(31, 100);
    expect(core.callsOf("resize_pty").map((c) => [c.args.rows, c.args.cols])).toEqual([
      [30, 100],
      [31, 100],
    ]);
  });
});
