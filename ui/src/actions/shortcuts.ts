// The window's shortcuts. The shell matches them natively, by the key's meaning on the active
// layout and ahead of the web view (so they work in the terminal and the preview frame too),
// and sends the action in "window://shortcut". The page runs the action through the command
// registry and shows the labels; it binds none of these keys itself, so a press acts once.
import { events, WINDOW_SHORTCUT_NAMES, type WindowShortcut } from "../bindings";
import { useUiStore } from "../stores/ui-store";
import { runMenuAction } from "./app-menu";
import { executeCommand } from "../lib/command-registry";
import { moveFocusOutOf, moveFocusToRegion } from "../lib/focus-regions";
import { commandContext, toggleFullscreen } from "./interface-commands";
import { anyModalOpen } from "../lib/modal-layer";
import { notifyUser } from "../lib/notify";

// The action names come from the shell's table, through the generated bindings.
export type ShortcutAction = WindowShortcut;

export function isShortcutAction(value: unknown): value is ShortcutAction {
  return typeof value === "string" && (WINDOW_SHORTCUT_NAMES as readonly string[]).includes(value);
}

/** Where the screen shown lets an action mean something. */
export type ShortcutScope = { workbench: boolean };

async function runCommand(id: string): Promise<void> {
  const outcome = await executeCommand(id, commandContext());
  if (!outcome.success) notifyUser.error(outcome.error);
}

/**
 * Runs one shortcut's action. The panel and preferences keys act only on the workbench, where
 * the panels and the dialog are: elsewhere they would change what the next workbench shows.
 * The panels stay as they are under a modal dialog: a panel's own dialog (a new project's
 * name being typed) would go with it. A panel that holds the focus hands it to the centre pane
 * before it goes.
 */
export async function runShortcut(action: ShortcutAction, scope: ShortcutScope): Promise<void> {
  const ui = useUiStore.getState();
  const panels = scope.workbench && !anyModalOpen();
  switch (action) {
    case "toggle-left":
      if (!panels) return;
      if (ui.leftSidebarVisible) moveFocusOutOf("sidebar", "agent");
      await runCommand(ui.leftSidebarVisible ? "hide-left-sidebar" : "show-left-sidebar");
      return;
    case "toggle-right":
      if (!panels) return;
      if (ui.rightSidebarVisible) moveFocusOutOf("preview", "agent");
      await runCommand(ui.rightSidebarVisible ? "hide-right-sidebar" : "show-right-sidebar");
      return;
    case "preferences":
      if (scope.workbench) await runCommand("open-preferences");
      return;
    case "quit":
      return runMenuAction("quit");
    case "fullscreen":
      return toggleFullscreen();
    case "next-region":
      moveFocusToRegion(1);
      return;
    case "previous-region":
      moveFocusToRegion(-1);
      return;
  }
}

/** Follows the shell's shortcuts for the page's lifetime; `scope` is read at each press. */
export function listenForShortcuts(scope: () => ShortcutScope): Promise<() => void> {
  return events.onWindowShortcut((action) => {
    if (isShortcutAction(action)) void runShortcut(action, scope());
  });
}
