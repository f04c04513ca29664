// Shell facilities the interface calls by name (window, updater, process, OS facts).
import { invoke, osFacts } from "./bridge";

export const shell = {
  checkForUpdate: () => invoke("plugin:updater|check", {}),
  downloadAndInstallUpdate: (rid: unknown) => invoke("plugin:updater|download_and_install", { rid }),
  restart: () => invoke("plugin:process|restart", {}),
  closeWindow: () => invoke("plugin:window|close", { label: "main" }),
  locale: () => invoke("plugin:os|locale", {}) as Promise<string | null>,
  platform: (): string | undefined => {
    try {
      return osFacts().platform;
    } catch {
      return undefined;
    }
  },
};
