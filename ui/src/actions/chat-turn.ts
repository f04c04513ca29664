// Runs chat turns for one chat view: the turn's three event listeners, the send and abort
// calls, and what happens to a running turn when the view goes away.
import { commands, events } from "../bindings";
import { useChatStore } from "../stores/chat-store";
import { Subscriptions } from "../transport/events";
import { log } from "../lib/log";

// A turn runs until its done event. An aborted turn stops showing anything at once, but its
// end still has to arrive (within a bound) before the session's next turn listens: the events
// of both carry the same names.
type TurnState = "running" | "aborted" | "ended";
type Turn = {
  sessionId: string;
  subscriptions: Subscriptions;
  lines: string[];
  flushScheduled: boolean;
  state: TurnState;
  /** The agent's error output, for the line that says why the turn failed. */
  stderr: string[];
  /** Settles once nothing of this turn can arrive any more. */
  ended: Promise<void>;
  markEnded: () => void;
};

/**
 * How long the next turn waits for a stopped turn's end. The end may never come (a descendant
 * of the agent holding its output open, a lost event): then the stopped turn's listeners go
 * and the next turn starts anyway.
 */
export const STOPPED_TURN_END_WAIT_MS = 3000;
const STDERR_KEPT_LINES = 5;
const ERROR_TEXT_MAX = 600;

function newTurn(sessionId: string): Turn {
  let markEnded = () => {};
  const ended = new Promise<void>((resolve) => (markEnded = resolve));
  return { sessionId, subscriptions: new Subscriptions(), lines: [], flushScheduled: false, state: "running", stderr: [], ended, markEnded };
}

/** The failure line of an agent that ended with `exitCode`: its own last words, trimmed. */
export function agentFailureText(stderr: readonly string[], exitCode: number): string {
  const said = stderr.join("\n").trim();
  if (said !== "") return said.length > ERROR_TEXT_MAX ? `${said.slice(0, ERROR_TEXT_MAX)}…` : said;
  return exitCode === -1 ? "The agent stopped unexpectedly." : `The agent exited with code ${exitCode}.`;
}

/**
 * Runs `fn` at the next frame, or after 100 ms when frames are not coming (a hidden window):
 * a burst of lines then costs one render, not one per line.
 */
function atNextFrame(fn: () => void): void {
  let ran = false;
  const run = () => {
    if (ran) return;
    ran = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    fn();
  };
  const frame = requestAnimationFrame(run);
  const timer = setTimeout(run, 100);
}

export type ChatController = {
  /** False when the message could not be sent (the failure is shown in the conversation). */
  send: (text: string) => Promise<boolean>;
  abort: () => Promise<void>;
  /** The view is taken down: a running turn is aborted and nothing of it lands anywhere. */
  dispose: () => void;
};

const faultText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export type ChatControllerOptions = { stoppedTurnEndWaitMs?: number };

/** Settles when `ended` does or after `ms`, whichever is first. */
function endedWithin(ended: Promise<void>, ms: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
  return Promise.race([ended, bound]).finally(() => clearTimeout(timer));
}

export function createChatController({ stoppedTurnEndWaitMs = STOPPED_TURN_END_WAIT_MS }: ChatControllerOptions = {}): ChatController {
  let turn: Turn | null = null;
  // The last turn that ended early, until its end event has arrived.
  let previous: Turn | null = null;
  let disposed = false;

  // Lines of a frame are handled together, in order; a turn that ended takes no more.
  const flush = (t: Turn) => {
    t.flushScheduled = false;
    const store = useChatStore.getState();
    for (const line of t.lines.splice(0)) {
      if (t.state === "running") store.handleStreamEvent(t.sessionId, line);
    }
  };

  const queueLine = (t: Turn, line: string) => {
    if (t.state !== "running") return;
    t.lines.push(line);
    if (t.flushScheduled) return;
    t.flushScheduled = true;
    atNextFrame(() => flush(t));
  };

  // The view stops showing the turn; its listeners stay until its end has arrived.
  const leave = (t: Turn, state: "aborted" | "ended") => {
    if (t.state !== "running") return;
    if (state === "ended") flush(t);
    t.state = state;
    t.lines.length = 0;
    useChatStore.getState().endTurn(t.sessionId);
    if (turn === t) turn = null;
  };

  // Nothing more of the turn will come (the core sends all of a turn before its end): its
  // listeners go.
  const close = (t: Turn) => {
    t.subscriptions.dispose();
    t.markEnded();
  };

  const onDone = (t: Turn, exitCode: number) => {
    const wasRunning = t.state === "running";
    leave(t, "ended");
    t.state = "ended";
    if (wasRunning && exitCode !== 0) useChatStore.getState().addStatus(t.sessionId, "error", agentFailureText(t.stderr, exitCode));
    close(t);
  };

  const onStderr = (t: Turn, line: string) => {
    log.warn(`[chat stderr] ${line}`);
    const trimmed = line.trim();
    if (trimmed === "") return;
    t.stderr.push(trimmed);
    if (t.stderr.length > STDERR_KEPT_LINES) t.stderr.shift();
  };

  const send = async (text: string) => {
    const store = useChatStore.getState();
    const sessionId = store.activeSessionId;
    const session = store.getActiveSession();
    if (disposed || !sessionId || !session || store.isStreaming || turn) return false;
    store.addUserMessage(text);
    store.startTurn(sessionId);
    const t = newTurn(sessionId);
    turn = t;

    // The stopped turn's last lines and end event would otherwise land in this one.
    const before = previous;
    if (before && before.sessionId === sessionId) {
      await endedWithin(before.ended, stoppedTurnEndWaitMs);
      before.subscriptions.dispose();
      if (previous === before) previous = null;
    }
    if (t.state !== "running") {
      t.markEnded();
      return true;
    }
    // Read after the wait: the first turn counts as taken only once a send was answered ok.
    const isFirstTurn = !(useChatStore.getState().sessions[sessionId]?.agentStarted ?? false);

    // Every listener is in place before the agent starts, so no line of the turn is missed.
    const pending = [
      events.onChatEvent(sessionId, (payload) => {
        if (typeof payload?.line === "string") queueLine(t, payload.line);
      }),
      events.onChatDone(sessionId, (payload) => onDone(t, typeof payload?.exit_code === "number" ? payload.exit_code : 0)),
      events.onChatError(sessionId, (payload) => onStderr(t, String(payload?.line ?? ""))),
    ];
    for (const p of pending) t.subscriptions.add(p);
    try {
      await Promise.all(pending);
    } catch (e) {
      return failSend(t, faultText(e));
    }

    let failure: string | null = null;
    try {
      const r = await commands.sendChatMessage(sessionId, text, session.workingDir, isFirstTurn);
      if (r.status === "error") failure = r.error.message;
    } catch (e) {
      failure = faultText(e);
    }
    if (failure !== null) return failSend(t, failure);
    useChatStore.getState().markAgentStarted(sessionId);
    // Stopped or taken down while the agent was starting: that abort found nothing to stop.
    if ((t.state as TurnState) === "aborted") void commands.abortChat(sessionId).catch(() => {});
    return true;
  };

  // No agent runs, so no end event will come: the turn is over here.
  const failSend = (t: Turn, failure: string): false => {
    log.error(`[chat error] ${failure}`);
    const shown = t.state === "running";
    leave(t, "ended");
    t.state = "ended";
    if (shown) useChatStore.getState().addStatus(t.sessionId, "error", `Couldn't send the message: ${failure}`);
    close(t);
    return false;
  };

  const stop = (t: Turn) => {
    leave(t, "aborted");
    previous = t;
  };

  const abort = async () => {
    const t = turn;
    if (!t) return;
    stop(t);
    useChatStore.getState().addStatus(t.sessionId, "stopped", "Stopped");
    try {
      await commands.abortChat(t.sessionId);
    } catch (e) {
      log.error(`[chat error] ${faultText(e)}`);
    }
  };

  const dispose = () => {
    disposed = true;
    const t = turn;
    if (t) {
      stop(t);
      void commands.abortChat(t.sessionId).catch(() => {});
    }
    // Nothing of this view's turns is shown any more.
    previous?.subscriptions.dispose();
  };

  return { send, abort, dispose };
}
