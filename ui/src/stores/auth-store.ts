import { create } from "zustand";
import { commands, type AuthState } from "../bindings";
import { log } from "../lib/log";
import { authErrorText, SESSION_UNREADABLE, signInFailureText } from "../lib/sign-in-errors";

type AuthStore = {
  authState: AuthState | null;
  loading: boolean;
  /** A sign-in code is being exchanged: the loading screen says it is signing in. */
  signingIn: boolean;
  error: string | null;
  loadSession: () => Promise<void>;
  signIn: () => Promise<void>;
  /** Null once signed out; else why the sign-out failed (the session is kept). */
  signOut: () => Promise<string | null>;
  exchangeCode: (code: string) => Promise<void>;
  /** The welcome screen's pasted code (null: the field is closed). It lives here, not in the
   * screen, because the loading screen of the exchange takes the welcome screen down. */
  pastedCode: string | null;
  setPastedCode: (code: string | null) => void;
};

// One-time codes that are being exchanged or were exchanged successfully. A deep link reaches
// the page up to three times, and a code must never be sent to the service twice.
const claimedCodes = new Set<string>();

// Session loads and code exchanges still running: the loading screen stays up until the last
// one ends, so a cold-start link's exchange is not hidden behind a screen that flashes past.
let pending = 0;
// Of those, the code exchanges.
let exchanges = 0;
// Bumped by every successful exchange, so that a session load answering later cannot replace
// the session that the exchange brought.
let sessionEpoch = 0;

const faultText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Test hook: forget every code and every running call. */
export function resetAuthTracking(): void {
  claimedCodes.clear();
  pending = 0;
  exchanges = 0;
  sessionEpoch = 0;
}

export const useAuthStore = create<AuthStore>()((set) => ({
  authState: null,
  loading: false,
  signingIn: false,
  error: null,
  pastedCode: null,

  setPastedCode: (code) => set({ pastedCode: code }),

  loadSession: async () => {
    const epoch = sessionEpoch;
    pending += 1;
    set({ loading: true, error: null });
    try {
      const result = await commands.authGetSession();
      pending -= 1;
      if (result.status === "error") {
        log.warn("Failed to load the saved session", { error: authErrorText(result.error) });
        set({ loading: pending > 0, error: SESSION_UNREADABLE });
      } else if (epoch === sessionEpoch) set({ authState: result.data, loading: pending > 0 });
      else set({ loading: pending > 0 });
    } catch (e) {
      // A broken bridge must not leave the window on "Loading..." for good.
      pending -= 1;
      set({ loading: pending > 0, error: faultText(e) });
    }
  },

  signIn: async () => {
    set({ error: null });
    try {
      const result = await commands.authSignIn();
      if (result.status === "error") set({ error: authErrorText(result.error) });
    } catch (e) {
      set({ error: faultText(e) });
    }
  },

  signOut: async () => {
    try {
      const result = await commands.authSignOut();
      if (result.status === "ok") {
        set({ authState: null, error: null });
        return null;
      }
      return authErrorText(result.error);
    } catch (e) {
      log.warn("Sign-out failed", { error: faultText(e) });
      return faultText(e);
    }
  },

  exchangeCode: async (code: string) => {
    if (claimedCodes.has(code)) {
      log.debug("Ignoring a sign-in code that is already being exchanged or was used");
      return;
    }
    claimedCodes.add(code);
    pending += 1;
    exchanges += 1;
    set({ loading: true, signingIn: true, error: null });
    const ended = () => {
      pending -= 1;
      exchanges -= 1;
      return { loading: pending > 0, signingIn: exchanges > 0 };
    };
    let result: Awaited<ReturnType<typeof commands.authExchangeCode>>;
    try {
      result = await commands.authExchangeCode(code);
    } catch (e) {
      claimedCodes.delete(code);
      set({ ...ended(), error: faultText(e) });
      return;
    }
    if (result.status === "ok") {
      sessionEpoch += 1;
      set({ ...ended(), authState: result.data, pastedCode: null });
      return;
    }
    // A failed exchange may be retried with the same code by hand (for example after a
    // network failure); the copies of one deep link arrive together and are already skipped.
    claimedCodes.delete(code);
    set({ ...ended(), error: signInFailureText(result.error) });
  },
}));
