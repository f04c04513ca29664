// The one writer of the saved preferences. Every change loads the file afresh, changes one
// field and saves the whole object, one change at a time, so that no writer saves a stale
// copy over a field another writer has just changed.
import { commands, type AppPreferences } from "../bindings";
import { log } from "./log";

export type PreferencesChange = (current: AppPreferences) => AppPreferences;
export type PreferencesOutcome = { status: "ok"; data: AppPreferences } | { status: "error"; error: string };

let queue: Promise<unknown> = Promise.resolve();

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Applies `change` to freshly loaded preferences and saves them, after every earlier change. */
export function changePreferences(change: PreferencesChange): Promise<PreferencesOutcome> {
  const run = queue.then(async (): Promise<PreferencesOutcome> => {
    try {
      const loaded = await commands.loadPreferences();
      if (loaded.status === "error") {
        log.warn("Failed to load preferences", { error: loaded.error });
        return { status: "error", error: loaded.error };
      }
      const next = change({ ...loaded.data });
      const saved = await commands.savePreferences(next);
      if (saved.status === "error") {
        log.warn("Failed to save preferences", { error: saved.error });
        return { status: "error", error: saved.error };
      }
      return { status: "ok", data: next };
    } catch (error) {
      log.warn("Failed to update preferences", { error });
      return { status: "error", error: errorText(error) };
    }
  });
  queue = run;
  return run;
}

/**
 * Like `changePreferences`, for writers that only care whether it worked: answers the saved
 * object, or null when the load or the save failed (a failed load saves nothing).
 */
export async function updatePreferences(change: PreferencesChange): Promise<AppPreferences | null> {
  const outcome = await changePreferences(change);
  return outcome.status === "ok" ? outcome.data : null;
}
