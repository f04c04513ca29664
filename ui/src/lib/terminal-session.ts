// One terminal session of the centre pane: opens the PTY, streams its output into the widget
// and keystrokes back, types the agent's launch line once the shell has spoken, answers the
// agent's restart prompt, and closes the session when the view goes.
import { commands, events, type AgentTemplate } from "../bindings";
import { toBase64 } from "../transport/base64";
import { agentLoopLine, agentStopStatus, newStopMarker, type AgentStop } from "./agent-loop";
import { AGENTS } from "./agents";
import { log } from "./log";
import { notifyUser } from "./notify";
import { OutputTurns, sharedTurns, type TerminalWidget } from "./output-turns";
import { sanitizePaste } from "./paste";
import { t } from "./texts";

export type { TerminalWidget };

export const RESTART_PROMPT = "Press 'r' to restart";
export const LAUNCH_DELAY_MS = 500;
export const INTERRUPT_DELAYS_MS = [500, 200, 200] as const;
const TAIL_LIMIT = 2000;
const TAIL_KEEP = 1000;
const INTERRUPT = 3;
/**
 * Input crosses the bridge in Base64 in writes of at most this many bytes, well inside the
 * bridge's message limit; the core writes them in the order they were sent.
 */
export const PTY_WRITE_PIECE_BYTES = 1024 * 1024;
/** Output within this long after a key in the same terminal is that key's echo. */
export const TYPING_WINDOW_MS = 250;

/** The line that starts the agent in its restart loop, with the core's PATH and the session's marker. */
export function launchLine(template: AgentTemplate, marker: string): string {
  return agentLoopLine(AGENTS[template].launchCommand, marker);
}

/** Appends `text` to the output tail, cutting it to its last 1,000 characters past 2,000. */
export function appendTail(tail: string, text: string): string {
  const next = tail + text;
  return next.length > TAIL_LIMIT ? next.slice(-TAIL_KEEP) : next;
}

const encoder = new TextEncoder();
// Each chunk is decoded by itself: the prompt watch looks for ASCII text only.
const decoder = new TextDecoder();

/** Ctrl+C, Ctrl+\ and Ctrl+Z: sent alone, the key goes at once and stops the writes in turn. */
const SIGNAL_KEYS: readonly number[] = [0x03, 0x1c, 0x1a];
const PASTE_START = encoder.encode("\x1b[200~");
const PASTE_END = encoder.encode("\x1b[201~");

/** How a write ended: sent, stopped by a signal key, or refused with the core's message. */
export type WriteEnd = "sent" | "stopped" | { failure: string };
/** A write not yet answered; a signal key stops it. */
type InTurn = { bracketed: boolean; begun: boolean; stopped: boolean };

export type SessionOptions = {
  projectId: string;
  projectPath: string;
  template: AgentTemplate;
  widget: TerminalWidget;
  /** Told the session id once it is open, and null when it is closed. */
  onPtyId: (id: string | null) => void;
  /** Told the last status and the agents found when the shell loop gave up (the shell is free again). */
  onAgentStopped?: (stop: AgentStop) => void;
  /** The page's turns at writing output (one for every session of the page unless given). */
  turns?: OutputTurns;
};

export class TerminalSession {
  private ptyId: string | null = null;
  private unlisten: (() => void) | null = null;
  private down = false;
  private launched = false;
  private tail = "";
  /** This session's own marker value, which only the launch line it types knows. */
  readonly marker = newStopMarker();
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private readonly inputs: Array<{ dispose(): void }> = [];
  private readonly parsing = new Set<() => void>();
  /** The large writes still in turn, and the pieces of them not yet handed to the core. */
  private writing: Promise<void> = Promise.resolve();
  private queued = 0;
  private readonly inTurn = new Set<InTurn>();
  private lastInput = -Infinity;
  /** While the widget pastes, the writes its input makes, to report a failed paste. */
  private pasting = false;
  private readonly pastes: Array<Promise<WriteEnd>> = [];
  private readonly turns: OutputTurns;
  /** The grid the PTY was last told of; until `create_pty` answers, the one sent with it. */
  private sentSize: { rows: number; cols: number } | null = null;
  /** The grid wanted now, kept while `create_pty` is pending. */
  private wantedSize: { rows: number; cols: number } | null = null;

  constructor(private readonly options: SessionOptions) {
    this.turns = options.turns ?? sharedTurns;
  }

  get id(): string | null {
    return this.ptyId;
  }

  async start(): Promise<void> {
    const { projectId, projectPath, widget } = this.options;
    let result;
    this.sentSize = { rows: widget.rows, cols: widget.cols };
    this.wantedSize = this.sentSize;
    try {
      result = await commands.createPty(projectId, projectPath, this.sentSize.rows, this.sentSize.cols);
    } catch (error) {
      this.failedToOpen(error, error instanceof Error ? error.message : String(error));
      return;
    }
    if (result.status === "error") {
      this.failedToOpen(result.error, result.error.message);
      return;
    }
    const id = result.data;
    if (this.down) {
      void commands.closePty(id);
      return;
    }
    this.ptyId = id;
    this.options.onPtyId(id);
    // The grid changed while the PTY was being opened: tell it now.
    this.sendSize();
    this.inputs.push(
      widget.onData((text) => this.typed(encoder.encode(text))),
      widget.onBinary((data) => this.typed(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff))),
    );

    let unlisten: () => void;
    try {
      unlisten = await events.onPtyOutput(id, (payload) => this.output(payload));
    } catch (error) {
      log.warn("Failed to follow the terminal's output", { error });
      return;
    }
    // Taken down meanwhile: the take-down has closed the session already (its id was known).
    if (this.down) {
      unlisten();
      return;
    }
    this.unlisten = unlisten;
  }

  /** An empty terminal would say nothing: the widget shows why there is no shell. */
  private failedToOpen(error: unknown, reason: string): void {
    log.warn("Failed to open a terminal", { error });
    if (this.down) return;
    const text = `\x1b[31mCouldn't open a terminal: ${reason || "unknown error"}\x1b[0m\r\n`;
    this.options.widget.write(encoder.encode(text));
  }

  /**
   * Writes `bytes` to the shell in pieces, in the order of the calls. A large write goes one
   * piece at a time (the next once the core has taken the last), so a paste of any size holds
   * neither the page's memory nor the core's threads piece by piece; what is sent meanwhile
   * follows it. A signal key goes at once instead, and stops every write not yet answered, as
   * the terminal discards its unread input when it takes the key.
   */
  send(bytes: Uint8Array): Promise<WriteEnd> {
    if (this.down || this.ptyId === null || bytes.length === 0) return Promise.resolve("sent");
    const ptyId = this.ptyId;
    const write = (piece: Uint8Array): Promise<WriteEnd> =>
      commands.writePty(ptyId, toBase64(piece)).then(
        (result) => (result.status === "error" ? { failure: result.error.message } : "sent"),
        (error: unknown) => ({ failure: error instanceof Error ? error.message : String(error) }),
      );
    if (bytes.length === 1 && SIGNAL_KEYS.includes(bytes[0]!)) return write(this.overtake(bytes[0]!));
    const turn: InTurn = { bracketed: PASTE_START.every((byte, i) => bytes[i] === byte), begun: false, stopped: false };
    this.inTurn.add(turn);
    const ended = (end: WriteEnd): WriteEnd => {
      this.inTurn.delete(turn);
      return turn.stopped ? "stopped" : end;
    };
    if (bytes.length <= PTY_WRITE_PIECE_BYTES && this.queued === 0) {
      turn.begun = true;
      return write(bytes).then(ended);
    }
    this.queued += Math.ceil(bytes.length / PTY_WRITE_PIECE_BYTES);
    let end: WriteEnd = "sent";
    for (let at = 0; at < bytes.length; at += PTY_WRITE_PIECE_BYTES) {
      const piece = bytes.subarray(at, at + PTY_WRITE_PIECE_BYTES);
      this.writing = this.writing.then(async () => {
        this.queued -= 1;
        if (end !== "sent" || turn.stopped || this.down) return;
        turn.begun = true;
        end = await write(piece);
      });
    }
    return this.writing.then(() => ended(end));
  }

  /**
   * Stops the writes not yet answered (the core stops the one it holds) and answers the signal
   * key's own write: a bracketed paste cut short is closed first, or the program would take the
   * key, and all typed after it, as pasted text.
   */
  private overtake(key: number): Uint8Array {
    let open = false;
    for (const turn of this.inTurn) {
      turn.stopped = true;
      open ||= turn.begun && turn.bracketed;
    }
    this.inTurn.clear();
    return open ? Uint8Array.of(...PASTE_END, key) : Uint8Array.of(key);
  }

  private typed(bytes: Uint8Array): void {
    this.lastInput = Date.now();
    const sent = this.send(bytes);
    if (this.pasting) this.pastes.push(sent);
  }

  /**
   * Pastes `text` through the widget's own paste, without the controls a paste must not carry.
   * A paste the shell did not get in full is reported to the person.
   */
  paste(text: string): void {
    const clean = sanitizePaste(text);
    if (!clean || this.down) return;
    this.pasting = true;
    try {
      this.options.widget.paste(clean);
    } finally {
      this.pasting = false;
    }
    for (const sent of this.pastes.splice(0)) {
      void sent.then((end) => {
        if (this.down || end === "sent") return;
        if (end === "stopped") notifyUser.info(t("toast.info.pasteStopped"));
        else notifyUser.error(t("toast.error.pasteFailed", { message: end.failure }));
      });
    }
  }

  sendText(text: string): void {
    if (text) void this.send(encoder.encode(text));
  }

  resize(rows: number, cols: number): void {
    if (this.down) return;
    this.wantedSize = { rows, cols };
    this.sendSize();
  }

  private sendSize(): void {
    const wanted = this.wantedSize;
    if (this.down || this.ptyId === null || !wanted) return;
    if (this.sentSize && this.sentSize.rows === wanted.rows && this.sentSize.cols === wanted.cols) return;
    this.sentSize = wanted;
    void commands.resizePty(this.ptyId, wanted.rows, wanted.cols).catch(() => {});
  }

  dispose(): void {
    if (this.down) return;
    this.down = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    for (const input of this.inputs.splice(0)) input.dispose();
    if (this.ptyId !== null) {
      void commands.closePty(this.ptyId).catch(() => {});
      this.ptyId = null;
      this.options.onPtyId(null);
    }
    this.unlisten?.();
    this.unlisten = null;
    this.turns.drop(this);
    // A disposed widget never parses what it holds: let the stream go on for the others.
    for (const done of this.parsing) done();
    this.parsing.clear();
  }

  /**
   * Settles once the widget has parsed the bytes: until then the core holds the session's
   * output back, so a flood cannot pile up in the widget faster than it parses.
   */
  private output(payload: ArrayLike<number>): Promise<void> | undefined {
    if (this.down) return undefined;
    const bytes = payload instanceof Uint8Array ? payload : Uint8Array.from(payload);
    const parsed = new Promise<void>((resolve) => {
      const done = () => {
        this.parsing.delete(done);
        resolve();
      };
      this.parsing.add(done);
      this.turns.write(this, this.options.widget, bytes, done, Date.now() - this.lastInput < TYPING_WINDOW_MS);
    });
    // Only the end of a large event can reach into the tail.
    this.tail = appendTail(this.tail, decoder.decode(bytes.subarray(Math.max(0, bytes.length - TAIL_LIMIT))));
    if (this.tail.includes(RESTART_PROMPT)) {
      this.tail = "";
      let delay = 0;
      for (const step of INTERRUPT_DELAYS_MS) {
        delay += step;
        this.later(delay, () => this.send(Uint8Array.of(INTERRUPT)));
      }
    }
    const stopped = agentStopStatus(this.tail, this.marker);
    if (stopped !== null) {
      this.tail = "";
      this.options.onAgentStopped?.(stopped);
    }
    if (!this.launched) {
      this.launched = true;
      this.later(LAUNCH_DELAY_MS, () => this.sendText(launchLine(this.options.template, this.marker)));
    }
    return parsed;
  }

  private later(ms: number, fn: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.down) fn();
    }, ms);
    this.timers.add(timer);
  }
}
