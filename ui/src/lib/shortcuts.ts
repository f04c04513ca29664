// The workbench's keyboard shortcuts: Ctrl+1, Ctrl+2, Ctrl+, and Ctrl+Q (Ctrl on Linux, where the
// Super key belongs to the desktop).

export type ShortcutAction = "toggle-left" | "toggle-right" | "preferences" | "quit";

export function shortcutAction(e: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): ShortcutAction | null {
  if (!e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return null;
  if (e.key === "1" || e.code === "Digit1") return "toggle-left";
  if (e.key === "2" || e.code === "Digit2") return "toggle-right";
  if (e.key === "," || e.code === "Comma") return "preferences";
  if (e.key === "q" || e.key === "Q" || e.code === "KeyQ") return "quit";
  return null;
}

/** True for a key that the page handles itself and a focused widget must leave alone. */
export function isAppShortcut(e: KeyboardEvent): boolean {
  return shortcutAction(e) !== null;
}
