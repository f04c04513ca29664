// The interface's own commands, registered at start-up: the panel toggles, the preferences,
// the window controls and a test notice.
import { PanelLeft, PanelRight, Settings } from "lucide-react";
import { useUiStore } from "../stores/ui-store";
import { executeCommand, registerCommands, type CommandContext, type InterfaceCommand } from "../lib/command-registry";
import { log } from "../lib/log";
import { notifyUser, type NoticeKind } from "../lib/notify";
import { shell } from "../lib/shell";
import { t } from "../lib/texts";

/** The context every command and shortcut runs with. */
export function commandContext(): CommandContext {
  return {
    openPreferences: () => useUiStore.getState().togglePreferences(),
    showToast: (message, type: NoticeKind = "info") => notifyUser[type](message),
  };
}

const ui = () => useUiStore.getState();

const panelCommands: InterfaceCommand[] = [
  {
    id: "show-left-sidebar",
    labelKey: "commands.showLeftSidebar.label",
    descriptionKey: "commands.showLeftSidebar.description",
    icon: PanelLeft,
    group: "navigation",
    shortcut: "Ctrl+1",
    keywords: ["sidebar", "left", "panel", "show"],
    execute: () => ui().setLeftSidebarVisible(true),
    isAvailable: () => !ui().leftSidebarVisible,
  },
  {
    id: "hide-left-sidebar",
    labelKey: "commands.hideLeftSidebar.label",
    descriptionKey: "commands.hideLeftSidebar.description",
    icon: PanelLeft,
    group: "navigation",
    shortcut: "Ctrl+1",
    keywords: ["sidebar", "left", "panel", "hide"],
    execute: () => ui().setLeftSidebarVisible(false),
    isAvailable: () => ui().leftSidebarVisible,
  },
  {
    id: "show-right-sidebar",
    labelKey: "commands.showRightSidebar.label",
    descriptionKey: "commands.showRightSidebar.description",
    icon: PanelRight,
    group: "navigation",
    shortcut: "Ctrl+2",
    keywords: ["sidebar", "right", "panel", "show"],
    execute: () => ui().setRightSidebarVisible(true),
    isAvailable: () => !ui().rightSidebarVisible,
  },
  {
    id: "hide-right-sidebar",
    labelKey: "commands.hideRightSidebar.label",
    descriptionKey: "commands.hideRightSidebar.description",
    icon: PanelRight,
    group: "navigation",
    shortcut: "Ctrl+2",
    keywords: ["sidebar", "right", "panel", "hide"],
    execute: () => ui().setRightSidebarVisible(false),
    isAvailable: () => ui().rightSidebarVisible,
  },
  {
    id: "open-preferences",
    labelKey: "commands.openPreferences.label",
    descriptionKey: "commands.openPreferences.description",
    icon: Settings,
    group: "settings",
    shortcut: "Ctrl+,",
    keywords: ["preferences", "settings", "config", "options"],
    execute: (context) => context.openPreferences(),
  },
];

/** A window command: a failed shell call is logged and shown, never thrown. */
function windowCommand(
  id: string,
  name: string,
  errorKey: string,
  call: () => Promise<unknown>,
  shortcut?: string,
): InterfaceCommand {
  const command: InterfaceCommand = {
    id,
    labelKey: `commands.${name}.label`,
    descriptionKey: `commands.${name}.description`,
    execute: async () => {
      try {
        await call();
      } catch (e) {
        const message = e instanceof Error ? e.message : String(e);
        console.error("[window-command]", id, e);
        notifyUser.error(t(errorKey, { message }));
      }
    },
  };
  if (shortcut) command.shortcut = shortcut;
  return command;
}

const windowCommands: InterfaceCommand[] = [
  windowCommand("window-close", "windowClose", "toast.error.windowCloseFailed", shell.windowClose, "Ctrl+W"),
  windowCommand("window-minimize", "windowMinimize", "toast.error.windowMinimizeFailed", shell.windowMinimize, "Ctrl+M"),
  windowCommand("window-toggle-maximize", "windowToggleMaximize", "toast.error.windowMaximizeFailed", shell.windowToggleMaximize),
  windowCommand("window-fullscreen", "windowFullscreen", "toast.error.fullscreenEnterFailed", () => shell.windowSetFullscreen(true), "F11"),
  windowCommand(
    "window-exit-fullscreen",
    "windowExitFullscreen",
    "toast.error.fullscreenExitFailed",
    () => shell.windowSetFullscreen(false),
    "Escape",
  ),
];

const testNotice: InterfaceCommand = {
  id: "notification.test-toast",
  labelKey: "commands.testToast.label",
  descriptionKey: "commands.testToast.description",
  group: "debug",
  keywords: ["test", "toast", "notification", "debug"],
  execute: () => notifyUser.success(t("toast.success.testToast"), t("toast.success.testToastDescription")),
};

export function registerInterfaceCommands(): void {
  registerCommands(panelCommands);
  registerCommands(windowCommands);
  registerCommands([testNotice]);
}

/**
 * What the maximize button runs: in full screen it leaves full screen; otherwise it toggles
 * maximize, or with Alt held enters full screen. `fullscreen` is null when the state could not
 * be read, and the choice is made without it.
 */
export function zoomCommand(fullscreen: boolean | null, altHeld: boolean): string {
  if (fullscreen) return "window-exit-fullscreen";
  return altHeld ? "window-fullscreen" : "window-toggle-maximize";
}

/** F11 and the View menu's item: leaves full screen in it, else enters it. */
export async function toggleFullscreen(): Promise<void> {
  let fullscreen = false;
  try {
    fullscreen = await shell.windowIsFullscreen();
  } catch (error) {
    log.warn("Failed to read the full-screen state", { error });
  }
  const outcome = await executeCommand(fullscreen ? "window-exit-fullscreen" : "window-fullscreen", commandContext());
  if (!outcome.success) notifyUser.error(outcome.error);
}
