// The one writer of the saved preferences. Every change loads the file afresh, changes one
// field and saves the whole object, one change at a time, so that no writer saves a stale
// copy over a field another writer has just changed.
import { commands, type AppPreferences } from "../bindings";
import { log } from "./log";

let queue: Promise<unknown> = Promise.resolve();

/**
 * Applies `change` to freshly loaded preferences and saves them. Answers the saved object, or
 * null when the load or the save failed (a failed load saves nothing).
 */
export function updatePreferences(change: (current: AppPreferences) => AppPreferences): Promise<AppPreferences | null> {
  const run = queue.then(async () => {
    try {
      const loaded = await commands.loadPreferences();
      if (loaded.status === "error") {
        log.warn("Failed to load preferences", { error: loaded.error });
        return null;
      }
      const next = change({ ...loaded.data });
      const saved = await commands.savePreferences(next);
      if (saved.status === "error") {
        log.warn("Failed to save preferences", { error: saved.error });
        return null;
      }
      return next;
    } catch (error) {
      log.warn("Failed to update preferences", { error });
      return null;
    }
  });
  queue = run;
  return run;
}
