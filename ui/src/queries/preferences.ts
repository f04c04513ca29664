import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { commands, type AppPreferences } from "../bindings";
import { log } from "../lib/log";
import { notifyUser } from "../lib/notify";
import { changePreferences, type PreferencesChange } from "../lib/preferences";
import { t } from "../lib/texts";

export const preferencesQueryKey = ["preferences"] as const;

export async function fetchPreferences(): Promise<AppPreferences> {
  const result = await commands.loadPreferences();
  if (result.status === "ok") return result.data;
  log.warn("Failed to load preferences, using defaults", { error: result.error });
  return { theme: "system", language: null };
}

/** The saved preferences, shared by the theme and the preferences dialog. */
export function usePreferencesQuery() {
  return useQuery({
    queryKey: preferencesQueryKey,
    queryFn: fetchPreferences,
    staleTime: 300_000,
    gcTime: 600_000,
  });
}

/**
 * The preferences dialog's save: one field changed on freshly loaded preferences through the
 * shared updater, the saved object then shown by the query. Every failed attempt (a failed
 * save is tried a second time) shows its own notice.
 */
export function usePersistPreferences() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: async (change: PreferencesChange) => {
      const outcome = await changePreferences(change);
      if (outcome.status === "error") {
        notifyUser.error("Failed to save preferences", outcome.error);
        throw new Error(outcome.error);
      }
      return outcome.data;
    },
    onSuccess: (saved) => {
      client.setQueryData(preferencesQueryKey, saved);
      notifyUser.success(t("toast.success.preferencesSaved"));
    },
  });
}
