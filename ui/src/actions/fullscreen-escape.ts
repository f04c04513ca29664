// Escape leaves full screen, as F11 does, when nothing on the page has a use for it: not in a
// field or the terminal (whose programs read Escape), not while a dialog, menu or list is open.
import { executeCommand } from "../lib/command-registry";
import { commandContext } from "./interface-commands";
import { anyModalOpen } from "../lib/modal-layer";
import { notifyUser } from "../lib/notify";
import { lastWindowState } from "../lib/window-state";

const TAKES_ESCAPE = "input, textarea, select, [contenteditable]:not([contenteditable='false']), .xterm, iframe";
const OPEN_LAYER = "[role=dialog], [role=alertdialog], [role=menu], [role=listbox], [data-radix-popper-content-wrapper]";

/** Whether this key press is an Escape that nothing else uses. */
export function escapeIsFree(event: KeyboardEvent): boolean {
  if (event.key !== "Escape" || event.defaultPrevented || event.repeat) return false;
  if (event.ctrlKey || event.altKey || event.shiftKey || event.metaKey) return false;
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest(TAKES_ESCAPE)) return false;
  return !anyModalOpen() && document.querySelector(OPEN_LAYER) === null;
}

/** Follows Escape for the page's lifetime; answers the function that stops it. */
export function listenForFullscreenEscape(): () => void {
  // Bubbling, so the dialogs' and menus' own Escape handlers run first.
  const onKey = (event: KeyboardEvent) => {
    if (!lastWindowState().fullscreen || !escapeIsFree(event)) return;
    event.preventDefault();
    void executeCommand("window-exit-fullscreen", commandContext()).then((outcome) => {
      if (!outcome.success) notifyUser.error(outcome.error);
    });
  };
  window.addEventListener("keydown", onKey);
  return () => window.removeEventListener("keydown", onKey);
}
