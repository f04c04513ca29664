// The one module that touches `window.__ZORVIK__`, the bridge the shell injects into the page.
// Everything else goes through the generated bindings (commands) or transport/events.ts (events).

export type EventMessage<T = unknown> = { event: string; id?: number; payload: T };
/** What a handler returns is ignored, except a promise: byte streams (terminal output) wait for it. */
export type EventHandler<T = unknown> = (message: EventMessage<T>) => unknown;
export type Unlisten = () => void;

export type OsFacts = { platform?: string; locale?: string; [key: string]: unknown };

export interface NativeBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void> | void;
  os?: OsFacts;
}

declare global {
  interface Window {
    __ZORVIK__?: NativeBridge;
  }
}

/** A fault of the page's call machinery (as opposed to a command's own error value). */
export class BridgeError extends Error {
  override name = "BridgeError";
}

function nativeBridge(): NativeBridge {
  const bridge = typeof window === "undefined" ? undefined : window.__ZORVIK__;
  if (!bridge) throw new BridgeError("The native bridge is not available in this page");
  return bridge;
}

/** Calls a command or a shell facility by name; rejects with the native error value. */
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return nativeBridge().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listenNative(event: string, handler: EventHandler): Promise<Unlisten> {
  try {
    return nativeBridge().listen(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

export async function emitNative(event: string, payload?: unknown): Promise<void> {
  await nativeBridge().emit(event, payload);
}

export function osFacts(): OsFacts {
  return nativeBridge().os ?? {};
}
