// Shell facilities the interface calls by name.
import { invoke } from "./bridge";

export const shell = {
  checkForUpdate: () => invoke("plugin:updater|check", {}),
  downloadAndInstallUpdate: (rid: unknown) => invoke("plugin:updater|download_and_install", { rid }),
  restart: () => invoke("plugin:process|restart", {}),
};
