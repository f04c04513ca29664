// The preview's two watches on a development server: the readiness poll (has it answered yet?)
// and the live-reload watch (it went away and came back: show the page again).

/** The reload watch's poll while the server is away. */
export const POLL_INTERVAL_MS = 500;
/**
 * The readiness poll's cadence. A refused loopback connection costs nothing, and at 500 ms the
 * wait for the next tick alone would add a third to a warm `go run .` start; at 25 ms it is lost
 * in the server's own start. A request still in flight is never doubled (see `pollUntil`).
 */
export const READY_POLL_INTERVAL_MS = 25;

export type WatchDeps = {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  openStream: (url: string) => Pick<EventSource, "close" | "onerror">;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
};

const browserDeps = (): WatchDeps => ({
  fetch: (url, init) => fetch(url, init),
  openStream: (url) => new EventSource(url),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
});

export type Stop = () => void;

/** The preview address of a project's port. */
export function previewUrl(port: number): string {
  return `http://localhost:${port}`;
}

/**
 * Requests `url` at once and then every `intervalMs` until one request completes in any way, then
 * calls `onAnswer` once. `stop` ends the requests still in flight and the ticks.
 */
function pollUntil(url: string, init: RequestInit, onAnswer: () => void, deps: WatchDeps, intervalMs = POLL_INTERVAL_MS): Stop {
  let stopped = false;
  const inFlight = new Set<AbortController>();
  const stop = () => {
    stopped = true;
    deps.clearInterval(handle);
    for (const a of inFlight) a.abort();
    inFlight.clear();
  };
  // A request still waiting for its answer is not doubled: a slow server is not piled on.
  const tick = () => {
    if (stopped || inFlight.size > 0) return;
    const abort = new AbortController();
    inFlight.add(abort);
    deps.fetch(url, { ...init, cache: "no-store", signal: abort.signal }).then(
      () => {
        inFlight.delete(abort);
        if (stopped) return;
        stop();
        onAnswer();
      },
      () => inFlight.delete(abort),
    );
  };
  const handle = deps.setInterval(tick, intervalMs);
  tick();
  return stop;
}

/** The readiness poll: an opaque request needs no cross-origin permission from the server. */
export function watchReadiness(url: string, onReady: () => void, deps: WatchDeps = browserDeps()): Stop {
  return pollUntil(url, { mode: "no-cors" }, onReady, deps, READY_POLL_INTERVAL_MS);
}

/**
 * The live-reload watch: an event stream on "/_reload" that only serves to notice the server
 * going away; then ordinary requests every 500 ms until it answers again, `onReload`, and a
 * new stream. An ordinary request to "/_reload" is itself an endless stream, so each poll
 * drops its body as soon as the answer's head has arrived.
 */
export function watchReload(url: string, onReload: () => void, deps: WatchDeps = browserDeps()): Stop {
  const reloadUrl = `${url}/_reload`;
  let stopped = false;
  let stream: Pick<EventSource, "close" | "onerror"> | null = null;
  let stopPoll: Stop | null = null;

  const open = () => {
    stream?.close();
    const s = deps.openStream(reloadUrl);
    stream = s;
    s.onerror = () => {
      s.close();
      if (stream === s) stream = null;
      if (stopped) return;
      stopPoll = pollUntil(
        reloadUrl,
        { mode: "cors" },
        () => {
          stopPoll = null;
          if (stopped) return;
          onReload();
          open();
        },
        {
          ...deps,
          fetch: (u, init) =>
            deps.fetch(u, init).then((res) => {
              // Only a real answer counts; the poll's abort then ends the endless body.
              if (!res.ok) throw new Error(`status ${res.status}`);
              void res.body?.cancel().catch(() => {});
              return res;
            }),
        },
      );
    };
  };

  open();
  return () => {
    stopped = true;
    stream?.close();
    stream = null;
    stopPoll?.();
    stopPoll = null;
  };
}
