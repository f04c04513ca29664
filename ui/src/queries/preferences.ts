import { useQuery } from "@tanstack/react-query";
import { commands, type AppPreferences } from "../bindings";
import { log } from "../lib/log";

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
