// Runs chat turns for one chat view: the turn's three event listeners, the send and abort
// calls, and what happens to a running turn when the view goes away.
import { commands, events } from "../bindings";
import { useChatStore } from "../stores/chat-store";
import { Subscriptions } from "./events";
import { log } from "./log";


type Turn = { sessionId: string; subscriptions: Subscriptions; lines: string[]; flushScheduled: boolean };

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
  send: (text: string) => Promise<void>;
  abort: () => Promise<void>;
  /** The view is taken down: a running turn is aborted and nothing of it lands anywhere. */
  dispose: () => void;
};

const faultText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createChatController(): ChatController {
  let turn: Turn | null = null;
  let disposed = false;

  // Lines of a frame are handled together, in order; a turn that ended takes no more.
  const flush = (t: Turn) => {
    t.flushScheduled = false;
    const store = useChatStore.getState();
    for (const line of t.lines.splice(0)) store.handleStreamEvent(t.sessionId, line);
  };

  const queueLine = (t: Turn, line: string) => {
    t.lines.push(line);
    if (t.flushScheduled) return;
    t.flushScheduled = true;
    atNextFrame(() => flush(t));
  };

  // Idempotent: the done event, a failed send and an abort may all end the same turn. Only
  // the done event keeps the lines still queued (the result line may be among them).
  const finish = (t: Turn, keepQueued = false) => {
    if (keepQueued) flush(t);
    t.lines.length = 0;
    t.subscriptions.dispose();
    useChatStore.getState().endTurn(t.sessionId);
    if (turn === t) turn = null;
  };

  const send = async (text: string) => {
    const store = useChatStore.getState();
    const sessionId = store.activeSessionId;
    const session = store.getActiveSession();
    if (disposed || !sessionId || !session || store.isStreaming || turn) return;
    const isFirstTurn = !session.messages.some((m) => m.role === "user");
    store.addUserMessage(text);
    store.startTurn(sessionId);
    const t: Turn = { sessionId, subscriptions: new Subscriptions(), lines: [], flushScheduled: false };
    turn = t;

    // Every listener is in place before the agent starts, so no line of the turn is missed.
    const pending = [
      events.onChatEvent(sessionId, (payload) => {
        if (typeof payload?.line === "string") queueLine(t, payload.line);
      }),
      events.onChatDone(sessionId, () => finish(t, true)),
      events.onChatError(sessionId, (payload) => {
        log.warn(`[chat stderr] ${String(payload?.line ?? "")}`);
      }),
    ];
    for (const p of pending) t.subscriptions.add(p);
    try {
      await Promise.all(pending);
    } catch (e) {
      log.error(`[chat error] ${faultText(e)}`);
      finish(t);
      return;
    }
    if (turn !== t) return;

    let failure: string | null = null;
    try {
      const r = await commands.sendChatMessage(sessionId, text, session.workingDir, isFirstTurn);
      if (r.status === "error") failure = r.error.message;
    } catch (e) {
      failure = faultText(e);
    }
    if (failure !== null) {
      log.error(`[chat error] ${failure}`);
      finish(t);
    } else if (turn !== t) {
      // Taken down or aborted while the agent was starting: the abort then found nothing to stop.
      void commands.abortChat(sessionId).catch(() => {});
    }
  };

  const abort = async () => {
    const t = turn;
    if (!t) return;
    try {
      await commands.abortChat(t.sessionId);
    } catch (e) {
      log.error(`[chat error] ${faultText(e)}`);
    }
    finish(t);
  };

  const dispose = () => {
    disposed = true;
    const t = turn;
    if (!t) return;
    finish(t);
    void commands.abortChat(t.sessionId).catch(() => {});
  };

  return { send, abort, dispose };
}
