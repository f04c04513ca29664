import { events } from "../../bindings";
import { Subscriptions } from "../../transport/events";
import { log } from "../../lib/log";

/** The `code` query parameter of a sign-in link, or null when the text has none. */
export function codeFromLink(text: unknown): string | null {
  if (typeof text !== "string") return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const code = url.searchParams.get("code");
  return code ? code : null;
}

/**
 * Hands the code of every deep link to `exchange`, from both the "deep-link-received" event and
 * the deep-link facility's URL list. Returns the function that stops listening.
 *
 * One link arrives up to three times, and its copies may be delivered after an earlier copy's
 * exchange has already failed: a code from a link is handed on once, however often it comes.
 */
export function registerDeepLinkListeners(exchange: (code: string) => void): () => void {
  const subscriptions = new Subscriptions();
  const handed = new Set<string>();
  const handle = (text: unknown) => {
    const code = codeFromLink(text);
    if (!code || handed.has(code)) return;
    handed.add(code);
    exchange(code);
  };
  const onError = (error: unknown) => log.warn("Failed to listen for deep links", { error });
  subscriptions.add(
    events.onDeepLinkReceived(handle),
    onError,
  );
  subscriptions.add(
    events.onOpenUrl((urls) => {
      if (Array.isArray(urls)) urls.forEach(handle);
    }),
    onError,
  );
  return () => subscriptions.dispose();
}
