// The page-wide output scheduler: hands the terminal sessions' output to their widgets one
// session at a time, in pieces the page can parse without stalling.

/** What the session needs of the terminal widget (an xterm.js terminal in the page). */
export interface TerminalWidget {
  readonly rows: number;
  readonly cols: number;
  /** `callback` runs once the widget has parsed `data`. */
  write(data: Uint8Array, callback?: () => void): void;
  onData(handler: (text: string) => void): { dispose(): void };
  onBinary(handler: (data: string) => void): { dispose(): void };
  /** The widget's own paste (bracketed when the program asked for it); reports through onData. */
  paste(text: string): void;
}

/**
 * The widget parses each write in one go and yields to the page only between writes: a
 * 64 KiB event of short lines keeps the page busy for tens of milliseconds on a slow machine,
 * so an event is written in pieces of at most this many bytes (views, no copies).
 */
export const WRITE_PIECE_BYTES = 8 * 1024;

/** Writes `bytes` in pieces; `done` runs once the widget has parsed the last. */
function writePieces(widget: TerminalWidget, bytes: Uint8Array, done: () => void): void {
  if (bytes.length === 0) {
    done();
    return;
  }
  for (let at = 0; at < bytes.length; at += WRITE_PIECE_BYTES) {
    const end = Math.min(bytes.length, at + WRITE_PIECE_BYTES);
    widget.write(bytes.subarray(at, end), end === bytes.length ? done : undefined);
  }
}

/** Runs `run` in a task of its own: not a timer, whose nesting the page would slow down. */
function postTask(run: () => void): void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    run();
  };
  channel.port2.postMessage(null);
}

type Job = { bytes: Uint8Array; done: () => void };

/**
 * Hands the sessions' output to their widgets one session at a time. Each widget parses in
 * slices of its own on a timer of its own, so with many sessions flooding the page would run
 * one slice per terminal back to back and hold everything else (a command's reply, timers,
 * input) as long. A session holds the turn until its widget has parsed what it was given;
 * meanwhile the others' output waits here, in order, and the next in line takes the turn in
 * a task of its own. Alone, a session writes at once; the echo of a key goes ahead of the
 * queue (the widget parses the first write after input at once).
 */
export class OutputTurns {
  private holder: object | null = null;
  private turn = 0;
  private outstanding = 0;
  private handing = false;
  /** Sessions waiting for the turn, in the order they take it. */
  private waiting = new Map<object, { widget: TerminalWidget; jobs: Job[] }>();

  constructor(private readonly nextTask: (run: () => void) => void = postTask) {}

  write(owner: object, widget: TerminalWidget, bytes: Uint8Array, done: () => void, typed: boolean): void {
    const queued = this.waiting.get(owner);
    if (queued) {
      queued.jobs.push({ bytes, done });
      if (typed) this.waiting = new Map([[owner, queued], ...[...this.waiting].filter(([o]) => o !== owner)]);
      return;
    }
    if (this.holder === null && !this.handing) {
      this.take(owner);
      this.give(widget, { bytes, done });
    } else if (this.holder === owner && this.waiting.size === 0) {
      this.give(widget, { bytes, done });
    } else if (typed) {
      writePieces(widget, bytes, done);
    } else {
      this.waiting.set(owner, { widget, jobs: [{ bytes, done }] });
    }
  }

  /** The session is gone: what it had waiting is dropped, and the turn passes on. */
  drop(owner: object): void {
    this.waiting.delete(owner);
    if (this.holder === owner) this.release();
  }

  private take(owner: object): void {
    this.holder = owner;
    this.turn++;
    this.outstanding = 0;
  }

  private give(widget: TerminalWidget, job: Job): void {
    const turn = this.turn;
    this.outstanding++;
    writePieces(widget, job.bytes, () => {
      job.done();
      if (turn === this.turn && --this.outstanding === 0) this.release();
    });
  }

  private release(): void {
    this.holder = null;
    this.turn++;
    if (this.waiting.size === 0 || this.handing) return;
    this.handing = true;
    this.nextTask(() => {
      this.handing = false;
      const next = this.waiting.entries().next();
      if (next.done || this.holder !== null) return;
      const [owner, { widget, jobs }] = next.value;
      this.waiting.delete(owner);
      this.take(owner);
      for (const job of jobs) this.give(widget, job);
    });
  }
}

export const sharedTurns = new OutputTurns();
