import { create } from "zustand";
import { commands, type AuthState } from "../bindings";
import { log } from "../lib/log";

type AuthStore = {
  authState: AuthState | null;
  loading: boolean;
  error: string | null;
  loadSession: () => Promise<void>;
  signIn: () => Promise<void>;
  signOut: () => Promise<void>;
  exchangeCode: (code: string) => Promise<void>;
};

// One-time codes that are being exchanged or were exchanged successfully. A deep link reaches
// the page up to three times, and a code must never be sent to the service twice.
const claimedCodes = new Set<string>();

const faultText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function resetClaimedCodes(): void {
  claimedCodes.clear();
}

export const useAuthStore = create<AuthStore>()((set) => ({
  authState: null,
  loading: false,
  error: null,

  loadSession: async () => {
    set({ loading: true, error: null });
    try {
      const result = await commands.authGetSession();
      if (result.status === "ok") set({ authState: result.data, loading: false });
      else set({ loading: false, error: result.error.type });
    } catch (e) {
      // A broken bridge must not leave the window on "Loading..." for good.
      set({ loading: false, error: faultText(e) });
    }
  },

  signIn: async () => {
    set({ error: null });
    try {
      const result = await commands.authSignIn();
      if (result.status === "error") set({ error: result.error.type });
    } catch (e) {
      set({ error: faultText(e) });
    }
  },

  signOut: async () => {
    try {
      const result = await commands.authSignOut();
      if (result.status === "ok") set({ authState: null, error: null });
    } catch (e) {
      log.warn("Sign-out failed", { error: faultText(e) });
    }
  },

  exchangeCode: async (code: string) => {
    if (claimedCodes.has(code)) {
      log.debug("Ignoring a sign-in code that is already being exchanged or was used");
      return;
    }
    claimedCodes.add(code);
    set({ loading: true, error: null });
    let result: Awaited<ReturnType<typeof commands.authExchangeCode>>;
    try {
      result = await commands.authExchangeCode(code);
    } catch (e) {
      claimedCodes.delete(code);
      set({ loading: false, error: faultText(e) });
      return;
    }
    if (result.status === "ok") {
      set({ authState: result.data, loading: false });
      return;
    }
    // A failed exchange may be retried with the same code by hand (for example after a
    // network failure); the copies of one deep link arrive together and are already skipped.
    claimedCodes.delete(code);
    const error = result.error;
    set({ loading: false, error: "message" in error ? error.message : error.type });
  },
}));
