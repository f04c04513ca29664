// The interface's event layer: subscriptions to events the core and the shell emit. Screens
// and stores listen through the typed helpers `events.on…` of the generated bindings, never
// through `listen` with a bare name.
import { emitNative, listenNative, type EventHandler, type Unlisten } from "./bridge";

/**
 * Registers `handler` for every event of that name. The returned unlisten function stops
 * delivery at once, even for an event already queued on its way to the page.
 *
 * Terminal output, "pty-output-{ptyId}", carries its bytes as a `Uint8Array`
 * (`listen<Uint8Array>(...)`): in order and complete, a read's bytes possibly merged with the
 * next reads' into one event of at most 64 KiB, a multi-byte character possibly split across
 * two events. Output the shell wrote before the first listener registered arrives once it
 * does. The core reads more of the terminal only as the page takes the bytes: when the
 * handler returns, or, if it returns a promise, when that settles, so a handler that resolves
 * once the terminal has parsed them (xterm's `write(data, callback)`) paces the stream. While
 * nobody listens, up to 1 MiB waits for the next listener and the program then waits too.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let active = true;
  const dropNative = await listenNative(event, (message) => {
    if (active) return handler(message as Parameters<EventHandler<T>>[0]);
  });
  return () => {
    if (!active) return;
    active = false;
    dropNative();
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return emitNative(event, payload);
}

/**
 * Keeps a set of subscriptions for a component or store: `add` may resolve after `dispose`,
 * in which case the late subscription is dropped at once.
 */
export class Subscriptions {
  private readonly unlisteners: Unlisten[] = [];
  private disposed = false;

  add(pending: Promise<Unlisten>, onError?: (error: unknown) => void): void {
    pending.then(
      (unlisten) => {
        if (this.disposed) unlisten();
        else this.unlisteners.push(unlisten);
      },
      (error: unknown) => onError?.(error),
    );
  }

  dispose(): void {
    this.disposed = true;
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
  }
}
