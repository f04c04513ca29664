// Hands addresses to the default browser, and tells the user when that did not work: a click
// that opens nothing would otherwise look like a click that missed.
import { log } from "./log";
import { notifyUser } from "./notify";
import { shell } from "./shell";

/** Opens `url` in the default browser; `shown` names it in the notice of a failure. */
export async function openInBrowser(url: string, shown: string): Promise<void> {
  try {
    await shell.openUrl(url);
  } catch (error) {
    log.warn("Failed to open an address in the browser", { url, error });
    notifyUser.error(`Couldn't open ${shown} in the browser`, error instanceof Error ? error.message : String(error));
  }
}
