// The application menu: one model, handed to the shell's menu facility and drawn by the title
// bar's menu button (a Linux window has no global menu bar). Texts are looked up when the
// model is built, so a language change builds it again.
import { useUiStore } from "../stores/ui-store";
import { invoke } from "../transport/bridge";
import { toggleFullscreen } from "./interface-commands";
import { direction, panelSide } from "../lib/language";
import { log } from "../lib/log";
import { notifyUser } from "../lib/notify";
import { shell } from "../lib/shell";
import { i18n, t } from "../lib/texts";

export const APP_TITLE = "zorvik";
export const APP_VERSION = "0.1.0";

export type MenuActionId =
  | "about"
  | "check-updates"
  | "preferences"
  | "quit"
  | "toggle-left-sidebar"
  | "toggle-right-sidebar"
  | "toggle-fullscreen";
export type StandardItem = "Hide" | "HideOthers" | "ShowAll" | "Undo" | "Redo" | "Cut" | "Copy" | "Paste" | "SelectAll";

export type MenuEntry =
  | { kind: "item"; id: MenuActionId; text: string; accelerator?: string }
  | { kind: "standard"; item: StandardItem; text: string; accelerator?: string }
  | { kind: "separator" };
export type Submenu = { id: "application" | "edit" | "view"; text: string; items: MenuEntry[] };

/** Standard items with no meaning on Linux: the menu button leaves them out. */
export const NOT_ON_LINUX: ReadonlySet<StandardItem> = new Set(["Hide", "HideOthers", "ShowAll"]);

const EDIT_ITEMS: Array<[StandardItem, string, string] | null> = [
  ["Undo", "menu.undo", "CmdOrCtrl+Z"],
  ["Redo", "menu.redo", "CmdOrCtrl+Shift+Z"],
  null,
  ["Cut", "menu.cut", "CmdOrCtrl+X"],
  ["Copy", "menu.copy", "CmdOrCtrl+C"],
  ["Paste", "menu.paste", "CmdOrCtrl+V"],
  ["SelectAll", "menu.selectAll", "CmdOrCtrl+A"],
];

const separator: MenuEntry = { kind: "separator" };

/** The menu bar in the current language: application, Edit, View. */
export function menuModel(): Submenu[] {
  const appName = APP_TITLE;
  // The items name the side of the window each panel is on in the current direction.
  const dir = direction(i18n.language);
  const toggleText = { left: t("menu.toggleLeftSidebar"), right: t("menu.toggleRightSidebar") };
  return [
    {
      id: "application",
      text: APP_TITLE,
      items: [
        { kind: "item", id: "about", text: t("menu.about", { appName }) },
        separator,
        { kind: "item", id: "check-updates", text: t("menu.checkForUpdates") },
        separator,
        { kind: "item", id: "preferences", text: t("menu.preferences"), accelerator: "CmdOrCtrl+," },
        separator,
        { kind: "standard", item: "Hide", text: t("menu.hide", { appName }) },
        { kind: "standard", item: "HideOthers", text: t("menu.hideOthers") },
        { kind: "standard", item: "ShowAll", text: t("menu.showAll") },
        separator,
        { kind: "item", id: "quit", text: t("menu.quit", { appName }), accelerator: "CmdOrCtrl+Q" },
      ],
    },
    {
      id: "edit",
      text: t("menu.edit"),
      items: EDIT_ITEMS.map((e) => (e ? { kind: "standard", item: e[0], text: t(e[1]), accelerator: e[2] } : separator)),
    },
    {
      id: "view",
      text: t("menu.view"),
      items: [
        { kind: "item", id: "toggle-left-sidebar", text: toggleText[panelSide("start", dir)], accelerator: "CmdOrCtrl+1" },
        { kind: "item", id: "toggle-right-sidebar", text: toggleText[panelSide("end", dir)], accelerator: "CmdOrCtrl+2" },
        { kind: "item", id: "toggle-fullscreen", text: t("menu.toggleFullscreen"), accelerator: "F11" },
      ],
    },
  ];
}

/** An accelerator as a Linux menu shows it: "CmdOrCtrl+Shift+Z" → "Ctrl+Shift+Z". */
export function acceleratorLabel(accelerator: string): string {
  return accelerator.replace(/^CmdOrCtrl\+/, "Ctrl+");
}

async function installMenu(): Promise<void> {
  const menu = (await invoke("plugin:menu|new", { items: menuModel() })) as { rid?: unknown } | null;
  await invoke("plugin:menu|set_as_app_menu", { rid: menu?.rid ?? null });
}

let rebuildOnLanguageChange: (() => void) | null = null;

/** Builds and installs the menu, then builds it again on every language change. */
export async function buildAppMenu(): Promise<void> {
  try {
    await installMenu();
  } catch (error) {
    log.error("Failed to build application menu", { error });
    throw error;
  }
  if (rebuildOnLanguageChange) return;
  rebuildOnLanguageChange = () =>
    void installMenu().catch((error: unknown) => log.error("Failed to rebuild menu on language change", { error }));
  i18n.on("languageChanged", rebuildOnLanguageChange);
}

/** Forgets the language-change rebuild (tests start from a page without a menu). */
export function resetAppMenu(): void {
  if (rebuildOnLanguageChange) i18n.off("languageChanged", rebuildOnLanguageChange);
  rebuildOnLanguageChange = null;
}

type UpdateInfo = { version?: unknown } | null;

export async function checkForUpdatesFromMenu(): Promise<void> {
  let update: UpdateInfo;
  try {
    update = (await shell.checkForUpdate()) as UpdateInfo;
  } catch (error) {
    log.warn("Update check failed", { error });
    notifyUser.error("Update Check Failed", "Could not check for updates");
    return;
  }
  if (update) notifyUser.info("Update Available", `Version ${String(update.version ?? "")} is available`);
  else notifyUser.success("Up to Date", "You are running the latest version");
}

export function aboutText(): string {
  return [APP_TITLE, `Version: ${APP_VERSION}`, "Built with C++, GTK, WebKitGTK, React and TypeScript"].join("\n\n");
}

export async function runMenuAction(id: MenuActionId): Promise<void> {
  const ui = useUiStore.getState();
  switch (id) {
    case "about":
      window.alert(aboutText());
      return;
    case "check-updates":
      return checkForUpdatesFromMenu();
    case "preferences":
      ui.setPreferencesOpen(true);
      return;
    case "quit":
      try {
        await shell.windowClose();
      } catch (error) {
        log.error("Failed to trigger quit confirmation", { error });
      }
      return;
    case "toggle-left-sidebar":
      ui.toggleLeftSidebar();
      return;
    case "toggle-right-sidebar":
      ui.toggleRightSidebar();
      return;
    case "toggle-fullscreen":
      return toggleFullscreen();
  }
}

/** The standard editing items, done on the focused field. */
export async function runStandardItem(item: StandardItem): Promise<void> {
  if (NOT_ON_LINUX.has(item)) return;
  if (item === "Paste") {
    try {
      const text = await shell.clipboardReadText();
      document.execCommand("insertText", false, text);
    } catch (error) {
      log.warn("Failed to paste", { error });
    }
    return;
  }
  const commands: Partial<Record<StandardItem, string>> = { Undo: "undo", Redo: "redo", Cut: "cut", Copy: "copy", SelectAll: "selectAll" };
  const command = commands[item];
  if (command) document.execCommand(command);
}
