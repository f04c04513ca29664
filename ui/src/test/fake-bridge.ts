// An in-memory stand-in for the shell's bridge: scripted commands, a call log and events
// delivered to the page's listeners on demand.
import type { EventHandler, NativeBridge, Unlisten } from "../transport/bridge";

type Impl = (args: Record<string, unknown>) => unknown;
export type Call = { cmd: string; args: Record<string, unknown> };

/** A value the fake rejects with, the way the shell rejects with a command's error value. */
export class Rejection {
  constructor(readonly value: unknown) {}
}

export type Deferred<T = unknown> = { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void };

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeBridge implements NativeBridge {
  readonly calls: Call[] = [];
  readonly emitted: Array<{ event: string; payload: unknown }> = [];
  os = { platform: "linux", locale: "en-US" };
  private readonly impls = new Map<string, Impl>();
  private readonly listeners = new Map<string, Set<EventHandler>>();
  private nextId = 1;

  /** `impl` answers with a value, a promise, or a Rejection for the command's error. */
  on(cmd: string, impl: Impl): this {
    this.impls.set(cmd, impl);
    return this;
  }
  answer(cmd: string, value: unknown): this {
    return this.on(cmd, () => value);
  }
  fail(cmd: string, error: unknown): this {
    return this.on(cmd, () => new Rejection(error));
  }
  hang(cmd: string): Deferred {
    const d = deferred();
    this.on(cmd, () => d.promise);
    return d;
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const impl = this.impls.get(cmd);
    if (!impl) throw `command ${cmd} not found`;
    const value = await impl(args);
    if (value instanceof Rejection) throw value.value;
    return value;
  }

  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const registered: EventHandler = (m) => handler(m);
    set.add(registered);
    return () => set.delete(registered);
  }

  emit(event: string, payload?: unknown): void {
    this.emitted.push({ event, payload });
  }

  /** Delivers an event from the native side to every page listener of that name; gives back what they return. */
  fire(event: string, payload?: unknown): unknown[] {
    return [...(this.listeners.get(event) ?? [])].map((handler) => handler({ event, id: this.nextId++, payload }));
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

export function installFakeBridge(): FakeBridge {
  const bridge = new FakeBridge();
  window.__ZORVIK__ = bridge;
  return bridge;
}

export const SESSION = {
  token: "tok-1",
  expiresAt: "2099-01-01T00:00:00+00:00",
  user: { id: "u1", name: "Ada Lovelace", email: "ada@example.com", image: null },
};
