import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { READY_POLL_INTERVAL_MS, watchReadiness, watchReload, type WatchDeps } from "./preview-watch";

type Outcome = "refused" | "answer" | "404" | "hang";

// A server whose answers the test decides: each request takes the current `outcome`.
function fakeServer() {
  const requests: Array<{ url: string; mode?: RequestMode; aborted: () => boolean }> = [];
  const streams: Array<{ url: string; closed: boolean; onerror: ((e: Event) => void) | null; fail: () => void }> = [];
  const state = { outcome: "refused" as Outcome };
  const deps: WatchDeps = {
    fetch: (url, init) => {
      const signal = init.signal!;
      requests.push({ url, mode: init.mode, aborted: () => signal.aborted });
      switch (state.outcome) {
        case "refused":
          return Promise.reject(new TypeError("Load failed"));
        case "hang":
          return new Promise((_, reject) => signal.addEventListener("abort", () => reject(new DOMException("aborted"))));
        default:
          return Promise.resolve(new Response("ok", { status: state.outcome === "404" ? 404 : 200 }));
      }
    },
    openStream: (url) => {
      const s = {
        url,
        closed: false,
        onerror: null as ((e: Event) => void) | null,
        close() { s.closed = true; },
        fail() { s.onerror?.(new Event("error")); },
      };
      streams.push(s);
      return s;
    },
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  };
  return { deps, requests, streams, state };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("readiness poll", () => {
  it("asks at its cadence with opaque requests until one completes, whatever its status", async () => {
    const server = fakeServer();
    const ready = vi.fn();
    watchReadiness("http://localhost:4100", ready, server.deps);
    await vi.advanceTimersByTimeAsync(READY_POLL_INTERVAL_MS * 2.5);
    expect(server.requests.map((r) => r.mode)).toEqual(["no-cors", "no-cors", "no-cors"]);
    expect(ready).not.toHaveBeenCalled();
    server.state.outcome = "404";
    await vi.advanceTimersByTimeAsync(READY_POLL_INTERVAL_MS);
    expect(ready).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(server.requests).toHaveLength(4);
    expect(ready).toHaveBeenCalledTimes(1);
  });

  it("does not pile requests on a server that is slow to answer; stopped, it aborts the one in flight", async () => {
    const server = fakeServer();
    server.state.outcome = "hang";
    const ready = vi.fn();
    const stop = watchReadiness("http://localhost:4100", ready, server.deps);
    await vi.advanceTimersByTimeAsync(READY_POLL_INTERVAL_MS * 10);
    stop();
    await vi.advanceTimersByTimeAsync(2000);
    expect(server.requests).toHaveLength(1);
    expect(server.requests[0]!.aborted()).toBe(true);
    expect(ready).not.toHaveBeenCalled();
  });
});

describe("live-reload watch", () => {
  it("after the stream fails, polls /_reload until the server answers, reloads once and watches again", async () => {
    const server = fakeServer();
    const reload = vi.fn();
    watchReload("http://localhost:4100", reload, server.deps);
    expect(server.streams.map((s) => s.url)).toEqual(["http://localhost:4100/_reload"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(server.requests).toHaveLength(0);

    server.streams[0]!.fail();
    expect(server.streams[0]!.closed).toBe(true);
    server.state.outcome = "404";  // something answers, but not the project's server
    await vi.advanceTimersByTimeAsync(1100);
    server.state.outcome = "refused";
    await vi.advanceTimersByTimeAsync(500);
    expect(reload).not.toHaveBeenCalled();
    expect(server.requests.every((r) => r.url === "http://localhost:4100/_reload" && r.mode === "cors")).toBe(true);
    expect(server.requests).toHaveLength(4);

    server.state.outcome = "answer";
    await vi.advanceTimersByTimeAsync(500);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(server.streams).toHaveLength(2);
    expect(server.streams[1]!.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(server.requests).toHaveLength(5);
  });

  it.each([
    { name: "while the stream is open", failFirst: false },
    { name: "while it polls", failFirst: true },
  ])("stopped $name, it closes everything and never reloads", async ({ failFirst }) => {
    const server = fakeServer();
    const reload = vi.fn();
    const stop = watchReload("http://localhost:4100", reload, server.deps);
    if (failFirst) {
      server.streams[0]!.fail();
      await vi.advanceTimersByTimeAsync(600);
    }
    const asked = server.requests.length;
    stop();
    server.state.outcome = "answer";
    await vi.advanceTimersByTimeAsync(3000);
    expect(server.streams.every((s) => s.closed)).toBe(true);
    expect(server.requests).toHaveLength(asked);
    expect(reload).not.toHaveBeenCalled();
  });
});
