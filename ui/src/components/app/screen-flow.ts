import type { AuthState } from "../../bindings";

export type Screen = "loading" | "welcome" | "setup" | "main";

/** Setup status: null until the start-up check has answered. */
export type FlowState = { setupComplete: boolean | null; authLoading: boolean; authState: AuthState | null };

export function chooseScreen({ setupComplete, authLoading, authState }: FlowState): Screen {
  if (setupComplete === null || authLoading) return "loading";
  if (!authState) return "welcome";
  return setupComplete ? "main" : "setup";
}
