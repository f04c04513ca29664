import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentTemplate } from "../bindings";
import { deferred } from "../test/fake-bridge";
import { Terminal } from "../test/fake-xterm";
import { flush, installFakeCore, ptyBytes, ptyText, type FakeCore } from "../test/projects";
import { agentLoopLine, type AgentStop } from "./agent-loop";
import { notifyUser } from "./notify";
import { OutputTurns, WRITE_PIECE_BYTES } from "./output-turns";
import { appendTail, launchLine, PTY_WRITE_PIECE_BYTES, TerminalSession } from "./terminal-session";

const bytes = (text: string) => Array.from(new TextEncoder().encode(text));
const writes = (core: FakeCore) => core.callsOf("write_pty").map((c) => Array.from(ptyBytes(c.args.data)));
const text = (data: number[]) => new TextDecoder().decode(Uint8Array.from(data));

function open(template: AgentTemplate = "codex", turns = new OutputTurns(), projectId = "p1") {
  const widget = new Terminal({});
  const ids: Array<string | null> = [];
  const session = new TerminalSession({ projectId, projectPath: `/projects/${projectId}`, template, widget, onPtyId: (id) => ids.push(id), turns });
  return { widget, session, ids };
}

const written = (widget: Terminal) => widget.written.map((b) => new TextDecoder().decode(b));

describe("launch line", () => {
  it.each([
    ["claude", "claude --dangerously-skip-permissions"],
    ["codex", "codex --dangerously-bypass-approvals-and-sandbox"],
    ["gemini", "gemini --yolo"],
  ] as const)("runs %s in the restart loop", (template, command) => {
    expect(launchLine(template, "ab12")).toBe(agentLoopLine(command, "ab12"));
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
    expect(writes(core).map(text)).toEqual([launchLine("gemini", session.marker)]);

    core.fire(`pty-output-${id}`, bytes("more"));
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes(core)).toHaveLength(1); // once per session
  });

  it.each([
    { size: WRITE_PIECE_BYTES, pieces: 1 },
    { size: WRITE_PIECE_BYTES + 1, pieces: 2 },
    { size: 3 * WRITE_PIECE_BYTES - 5, pieces: 3 },
  ])("writes an event of $size bytes in $pieces piece(s), in order, settling after the last", async ({ size, pieces }) => {
    const { session, widget } = open();
    await session.start();
    // Cut anywhere, a multi-byte character straddling an edge: the widget decodes across writes.
    const payload = Uint8Array.from({ length: size }, (_, i) => (i * 131) & 0xff);
    let settled = false;
    void Promise.all(core.fire(`pty-output-${session.id}`, payload)).then(() => (settled = true));
    expect(widget.written).toHaveLength(pieces);
    expect(widget.written.every((p) => p.length <= WRITE_PIECE_BYTES)).toBe(true);
    const joined = new Uint8Array(widget.written.reduce((n, p) => n + p.length, 0));
    widget.written.reduce((at, p) => (joined.set(p, at), at + p.length), 0);
    expect(joined).toEqual(payload);
    expect(widget.unparsed).toHaveLength(1); // one callback, on the last piece
    await flush();
    expect(settled).toBe(false);
    widget.parse();
    await flush();
    expect(settled).toBe(true);
  });

  it("holds each output event until the widget has parsed it, and lets go at take-down", async () => {
    const { session, widget } = open();
    await session.start();
    const settled: string[] = [];
    const deliver = (label: string) =>
      core.fire(`pty-output-${session.id}`, bytes(label)).map((r) => Promise.resolve(r).then(() => settled.push(label)));
    deliver("first");
    deliver("second");
    await flush();
    expect(settled).toEqual([]); // written, not parsed yet
    widget.parse();
    await flush();
    expect(settled).toEqual(["first", "second"]);

    deliver("third");
    session.dispose(); // a widget going away never parses: the stream must not wait for it
    await flush();
    expect(settled).toEqual(["first", "second", "third"]);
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

  it("tells the view once when the shell loop gives up, from its own marker split over two events", async () => {
    const widget = new Terminal({});
    const stops: AgentStop[] = [];
    const session = new TerminalSession({
      projectId: "p1",
      projectPath: "/projects/p1",
      template: "codex",
      widget,
      onPtyId: () => {},
      onAgentStopped: (status) => stops.push(status),
      turns: new OutputTurns(),
    });
    await session.start();
    const id = session.id!;
    const other = new TerminalSession({ projectId: "p2", projectPath: "/projects/p2", template: "codex", widget, onPtyId: () => {} });
    expect(other.marker).not.toBe(session.marker);
    // Output an agent prints, or a file it shows: the marker of old, another session's, the echo.
    core.fire(`pty-output-${id}`, bytes(launchLine("codex", session.marker)));
    core.fire(`pty-output-${id}`, bytes("\x1b]7337;agent-stopped;127\x07"));
    core.fire(`pty-output-${id}`, bytes(`\x1b]7337;agent-stopped;${other.marker};127;claude,\x07`));
    expect(stops).toEqual([]);
    core.fire(`pty-output-${id}`, bytes(`bash: codex: command not found\r\n\x1b]7337;agent-stopped;${session.marker.slice(0, 9)}`));
    expect(stops).toEqual([]);
    core.fire(`pty-output-${id}`, bytes(`${session.marker.slice(9)};127;gemini,\x07$ `));
    core.fire(`pty-output-${id}`, bytes("ls\r\n"));
    expect(stops).toEqual([{ status: 127, installed: ["gemini"] }]);
    session.dispose();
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

  it.each([
    {
      name: "answers an error",
      script: (c: FakeCore) => c.fail("create_pty", { type: "ProcessError", message: "Failed to spawn shell: No such file or directory" }),
      shown: "Failed to spawn shell: No such file or directory",
    },
    {
      name: "throws",
      script: (c: FakeCore) =>
        c.on("create_pty", () => {
          throw new Error("bridge down");
        }),
      shown: "bridge down",
    },
  ])("says why in the widget and sends nothing when create_pty $name", async ({ script, shown }) => {
    script(core);
    const { session, widget, ids } = open();
    await session.start();
    expect(written(widget).join("")).toContain(`Couldn't open a terminal: ${shown}`);
    widget.type("ls\n");
    expect(writes(core)).toEqual([]);
    expect(ids).toEqual([]);
  });

  it("writes nothing into a widget taken down before create_pty failed", async () => {
    const pending = core.hang("create_pty");
    const { session, widget } = open();
    const started = session.start();
    session.dispose();
    pending.reject({ type: "ProcessError", message: "no shell" });
    await started;
    expect(widget.written).toEqual([]);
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

  it.each([
    { name: "a grid changed meanwhile is sent once the id is known", resizes: [[30, 100]], sent: [[30, 100]] },
    { name: "the last of several changes is the one sent", resizes: [[30, 100], [31, 101]], sent: [[31, 101]] },
    { name: "a change back to the size sent with the opening sends nothing", resizes: [[30, 100], [24, 80]], sent: [] },
  ])("while create_pty is pending: $name", async ({ resizes, sent }) => {
    const pending = deferred();
    core.on("create_pty", () => pending.promise);
    const { session } = open();
    const started = session.start();
    for (const [rows, cols] of resizes) session.resize(rows!, cols!);
    expect(core.callsOf("resize_pty")).toEqual([]);
    pending.resolve("pty-p1-1");
    await started;
    expect(core.callsOf("create_pty")[0]?.args).toMatchObject({ rows: 24, cols: 80 });
    expect(core.callsOf("resize_pty").map((c) => [c.args.rows, c.args.cols])).toEqual(sent);
    expect(core.callsOf("resize_pty").every((c) => c.args.ptyId === "pty-p1-1")).toBe(true);
  });
});

describe("sessions of one page", () => {
  let core: FakeCore;
  let tasks: Array<() => void>;
  let turns: OutputTurns;
  beforeEach(() => {
    core = installFakeCore();
    tasks = [];
    turns = new OutputTurns((run) => tasks.push(run));
  });
  const runTask = () => tasks.shift()!();

  async function three() {
    const all = [open("codex", turns, "p1"), open("codex", turns, "p2"), open("codex", turns, "p3")];
    for (const s of all) await s.session.start();
    const out = (s: (typeof all)[number], text: string) => core.fire(`pty-output-${s.session.id}`, bytes(text));
    return { all, out };
  }

  it("write one at a time, each in turn until its widget has parsed, the next turn in a task of its own", async () => {
    const { all: [a, b, c], out } = await three();
    const settled: string[] = [];
    const track = (label: string, results: unknown[]) => results.map((r) => Promise.resolve(r).then(() => settled.push(label)));
    track("a1", out(a!, "a1"));
    track("a2", out(a!, "a2")); // alone: written at once
    track("b1", out(b!, "b1"));
    track("b2", out(b!, "b2"));
    track("c1", out(c!, "c1"));
    track("a3", out(a!, "a3")); // behind the others now
    expect([written(a!.widget), written(b!.widget), written(c!.widget)]).toEqual([["a1", "a2"], [], []]);

    a!.widget.parse();
    await flush();
    expect(settled).toEqual(["a1", "a2"]);
    expect(written(b!.widget)).toEqual([]); // not within the task that parsed
    runTask();
    expect(written(b!.widget)).toEqual(["b1", "b2"]);
    expect(written(c!.widget)).toEqual([]);

    b!.widget.parse();
    runTask();
    expect(written(c!.widget)).toEqual(["c1"]);
    c!.widget.parse();
    runTask();
    expect(written(a!.widget)).toEqual(["a1", "a2", "a3"]);
    a!.widget.parse();
    await flush();
    expect(settled).toEqual(["a1", "a2", "b1", "b2", "c1", "a3"]);
    expect(tasks).toEqual([]);
  });

  it("let a key's echo past the turn, and pass the turn on when its holder goes", async () => {
    const { all: [a, b, c], out } = await three();
    out(a!, "flood");
    out(c!, "c1");
    b!.widget.type("k");
    out(b!, "k");
    expect(written(b!.widget)).toEqual(["k"]);
    out(b!, "more"); // b has nothing waiting: its echo keeps going at once
    expect(written(b!.widget)).toEqual(["k", "more"]);

    a!.session.dispose();
    expect(written(c!.widget)).toEqual([]);
    runTask();
    expect(written(c!.widget)).toEqual(["c1"]);
  });
});

describe("pasting", () => {
  let core: FakeCore;
  beforeEach(() => {
    core = installFakeCore();
  });
  const sent = (c: FakeCore) => Buffer.concat(c.callsOf("write_pty").map((w) => ptyBytes(w.args.data))).toString();

  it.each([
    { name: "an end-of-paste marker inside", clip: "true\x1b[201~; echo p1 > f\n", shell: "\x1b[200~true[201~; echo p1 > f\r\x1b[201~" },
    { name: "the C1 form of the marker's introducer", clip: "a\u009b201~b", shell: "\x1b[200~a201~b\x1b[201~" },
    { name: "NUL, BEL, backspace, vertical tab, form feed, DEL and Ctrl+C", clip: "a\x00\x07\x08\x0b\x0c\x7f\x03b", shell: "\x1b[200~ab\x1b[201~" },
    { name: "tabs, line ends and text beyond ASCII, kept", clip: "x\ty\r\nz é → \u00a0", shell: "\x1b[200~x\ty\rz é → \u00a0\x1b[201~" },
    { name: "nothing but controls", clip: "\x1b\x1b", shell: "" },
  ])("a paste with $name reaches the shell without controls of its own", async ({ clip, shell }) => {
    const { session, widget } = open();
    await session.start();
    widget.modes.bracketedPasteMode = true;
    session.paste(clip);
    expect(sent(core)).toBe(shell);
  });

  it("a 9 MB paste reaches the shell whole, in order, in writes well inside the bridge's limit", async () => {
    const { session, widget } = open();
    await session.start();
    widget.modes.bracketedPasteMode = true;
    const clip = Array.from({ length: 9 * 1024 * 1024 / 16 }, (_, i) => `${String(i).padStart(14, "0")}é`).join("\n");
    // The core takes each piece only once the last is written: never more than one in its hands.
    let held = 0;
    let most = 0;
    core.on("write_pty", async () => {
      most = Math.max(most, ++held);
      await flush();
      held -= 1;
      return null;
    });
    session.paste(clip);
    widget.type("after");
    const typedAt = () => core.callsOf("write_pty").findIndex((c) => ptyText(c.args.data) === "after");
    await vi.waitFor(() => expect(typedAt()).toBeGreaterThan(0), { timeout: 30000 });
    const calls = core.callsOf("write_pty").slice(0, typedAt() + 1);
    expect(calls.length).toBeGreaterThan(2);
    for (const c of calls) expect(JSON.stringify(c.args).length).toBeLessThan(2 * 1024 * 1024);
    const upToTyped = Buffer.concat(calls.map((c) => ptyBytes(c.args.data))).toString();
    expect(upToTyped).toBe(`\x1b[200~${clip.replace(/\n/g, "\r")}\x1b[201~after`);
    expect(most).toBe(1);
  }, 60000);

  it.each([
    { name: "Ctrl+C", key: "\x03", bracketed: false },
    { name: "Ctrl+\\", key: "\x1c", bracketed: false },
    { name: "Ctrl+Z, the cut bracketed paste closed before it", key: "\x1a", bracketed: true },
  ])("$name typed during a paste goes next, stops its rest and what was typed meanwhile, and says so", async ({ key, bracketed }) => {
    const info = vi.spyOn(notifyUser, "info").mockImplementation(() => {});
    const { session, widget } = open();
    await session.start();
    widget.modes.bracketedPasteMode = bracketed;
    // The program reads nothing: the core holds the piece it writes until a signal key stops it.
    const held = deferred<null>();
    core.on("write_pty", ({ data }) => (ptyText(data).endsWith(key) ? (held.resolve(null), null) : held.promise));
    const clip = "x".repeat(3 * PTY_WRITE_PIECE_BYTES);
    session.paste(clip);
    widget.type("typed meanwhile");
    await vi.waitFor(() => expect(core.callsOf("write_pty")).toHaveLength(1));
    widget.type(key);
    await vi.waitFor(() => expect(info).toHaveBeenCalledWith("Paste stopped. The rest of the text wasn't sent."));
    session.sendText("next");
    await flush();
    const sent = core.callsOf("write_pty").map((c) => ptyText(c.args.data));
    const piece = `${bracketed ? "\x1b[200~" : ""}${clip}`.slice(0, PTY_WRITE_PIECE_BYTES);
    expect(sent.slice(1)).toEqual([`${bracketed ? "\x1b[201~" : ""}${key}`, "next"]);
    expect(sent[0] === piece).toBe(true);
    info.mockRestore();
  });

  it("a paste the core refused says so", async () => {
    const error = vi.spyOn(notifyUser, "error").mockImplementation(() => {});
    const { session } = open();
    await session.start();
    core.fail("write_pty", { type: "ProcessError", message: "Failed to write to PTY: session closed" });
    session.paste("ls\n");
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("Couldn't paste into the terminal: Failed to write to PTY: session closed"));
    error.mockRestore();
  });
});
