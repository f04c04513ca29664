// Shell facilities the interface calls by name.
import { invoke } from "../transport/bridge";

export const shell = {
  checkForUpdate: () => invoke("plugin:updater|check", {}),
  downloadAndInstallUpdate: (rid: unknown) => invoke("plugin:updater|download_and_install", { rid }),
  restart: () => invoke("plugin:process|restart", {}),

  windowClose: () => invoke("plugin:window|close", {}),
  windowMinimize: () => invoke("plugin:window|minimize", {}),
  windowToggleMaximize: () => invoke("plugin:window|toggle_maximize", {}),
  windowSetFullscreen: (value: boolean) => invoke("plugin:window|set_fullscreen", { value }),
  windowIsFullscreen: async () => (await invoke("plugin:window|is_fullscreen", {})) === true,
  windowIsMaximized: async () => (await invoke("plugin:window|is_maximized", {})) === true,

  clipboardWriteText: (text: string) => invoke("plugin:clipboard-manager|write_text", { text }),
  clipboardReadText: async () => {
    const text = await invoke("plugin:clipboard-manager|read_text", {});
    return typeof text === "string" ? text : "";
  },
  /** The primary selection: the text last selected, for a middle-click paste. */
  primaryReadText: async () => {
    const text = await invoke("plugin:clipboard-manager|read_primary_text", {});
    return typeof text === "string" ? text : "";
  },

  /** The save dialog: the chosen path, or null when the user cancelled. */
  saveDialog: async (options: { defaultPath?: string; filters?: Array<{ name: string; extensions: string[] }> }) => {
    const path = await invoke("plugin:dialog|save", options);
    return typeof path === "string" ? path : null;
  },
  /** Hands a web address to the default browser. */
  openUrl: (url: string) => invoke("plugin:opener|open_url", { url }),
};
