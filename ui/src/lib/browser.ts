// Hands addresses to the default browser, and tells the user when that did not work: a click
// that opens nothing would otherwise look like a click that missed.
import type { MouseEvent } from "react";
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

/** A link's click handler: its address goes through openInBrowser, so a failure is shown, where
 * the view's new-window request would fail unheard. Anchors within the page are left alone. */
export function openLinkInBrowser(event: MouseEvent<HTMLAnchorElement>, shown?: string): void {
  const written = event.currentTarget.getAttribute("href") ?? "";
  if (written === "" || written.startsWith("#")) return;
  event.preventDefault();
  void openInBrowser(event.currentTarget.href, shown ?? written);
}
