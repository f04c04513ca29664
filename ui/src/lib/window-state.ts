import { shell } from "./shell";

export type WindowState = { maximized: boolean; fullscreen: boolean };

// The state last read: a title bar starts from it, so one drawn after the start-up's read shows
// the right maximize button in its first frame.
let last: WindowState = { maximized: false, fullscreen: false };

/** Reads the window's maximized and full-screen state (start-up reads it before the first render). */
export async function readWindowState(): Promise<WindowState> {
  const [maximized, fullscreen] = await Promise.all([shell.windowIsMaximized(), shell.windowIsFullscreen()]);
  last = { maximized, fullscreen };
  return last;
}

/** The state last read, or "restored" before any read has answered. */
export function lastWindowState(): WindowState {
  return last;
}
