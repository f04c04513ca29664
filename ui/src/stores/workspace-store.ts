import { create } from "zustand";
import { commands, type Workspace, type WorkspaceError } from "../bindings";
import { log } from "../lib/log";
import { useAuthStore } from "./auth-store";

type WorkspaceStore = {
  workspaces: Workspace[];
  /** The first list is being loaded. */
  loading: boolean;
  /** A start, stop or delete of that workspace is running. */
  actionLoading: Record<string, boolean>;
  /** Why the last list load failed; null once a load has succeeded. */
  listError: ListError | null;
  loadWorkspaces: () => Promise<void>;
  /** `ok` when the service took the request; else the reason, to be shown. */
  startWorkspace: (id: string) => Promise<ActionOutcome>;
  stopWorkspace: (id: string) => Promise<ActionOutcome>;
  /** `ok` when the workspace is gone from the list; else the reason, to be shown. */
  deleteWorkspace: (id: string) => Promise<ActionOutcome>;
  /** Forgets the list when the session ends, so the next user never sees it. */
  reset: () => void;
};

export type ActionOutcome = { ok: true } | { ok: false; reason: string };

const SIGNED_OUT: ActionOutcome = { ok: false, reason: "You signed out." };

/** A failed list: the service could not be reached, the session is over, or another fault. */
export type ListError = { kind: "unreachable" | "signed-out" | "failed"; text: string };

/** The readable reason of a failed workspace command, or of a call that threw. */
export function workspaceFailure(error: WorkspaceError | null): ListError {
  switch (error?.type) {
    case "NetworkError":
      return { kind: "unreachable", text: "Can't reach the zorvik service. Check your connection." };
    case "NotAuthenticated":
      return { kind: "signed-out", text: "Your session has expired. Sign in again." };
    case "NotFound":
      return { kind: "failed", text: "The workspace no longer exists." };
    case "ServerError":
      return { kind: "failed", text: `The zorvik service refused: ${error.message}` };
    default:
      return { kind: "failed", text: "Something went wrong." };
  }
}

// Loads overlap (the refresh, the reload after an action, a deploy's reload): an answer older
// than one already applied is dropped, so a stale list never replaces a newer one.
let loadSeq = 0;
let appliedSeq = 0;
// Bumped by reset: answers to calls made in an earlier session are dropped.
let epoch = 0;

async function call<T>(what: string, run: () => Promise<T>): Promise<T | null> {
  try {
    return await run();
  } catch (e) {
    log.warn(`${what} failed`, { error: e });
    return null;
  }
}

export const useWorkspaceStore = create<WorkspaceStore>()((set, get) => {
  const setAction = (id: string, running: boolean) =>
    set((s) => ({ actionLoading: { ...s.actionLoading, [id]: running } }));

  const setMachineState = (id: string, machineState: string) =>
    set((s) => ({ workspaces: s.workspaces.map((w) => (w.id === id ? { ...w, machineState } : w)) }));

  const changeState = async (
    id: string,
    transitional: string,
    run: (id: string) => ReturnType<typeof commands.startWorkspace>,
  ): Promise<ActionOutcome> => {
    const started = epoch;
    setMachineState(id, transitional);
    setAction(id, true);
    const result = await call("Workspace state change", () => run(id));
    if (started !== epoch) return SIGNED_OUT;
    setAction(id, false);
    await get().loadWorkspaces();
    return result?.status === "ok" ? { ok: true } : { ok: false, reason: workspaceFailure(result?.error ?? null).text };
  };

  return {
    workspaces: [],
    loading: false,
    actionLoading: {},
    listError: null,

    loadWorkspaces: async () => {
      const started = epoch;
      const seq = ++loadSeq;
      if (get().workspaces.length === 0) set({ loading: true });
      const result = await call("Workspace list", () => commands.listWorkspaces());
      if (started !== epoch) return;
      if (result?.status === "ok") {
        if (seq > appliedSeq) {
          appliedSeq = seq;
          set({ workspaces: result.data, loading: false, listError: null });
        } else {
          set({ loading: false });
        }
      } else if (seq > appliedSeq) {
        appliedSeq = seq;
        set({ loading: false, listError: workspaceFailure(result?.error ?? null) });
      } else {
        set({ loading: false });
      }
    },

    startWorkspace: (id) => changeState(id, "starting", (w) => commands.startWorkspace(w)),
    stopWorkspace: (id) => changeState(id, "stopping", (w) => commands.stopWorkspace(w)),

    deleteWorkspace: async (id) => {
      const started = epoch;
      setAction(id, true);
      const result = await call("Workspace deletion", () => commands.deleteWorkspace(id));
      if (started !== epoch) return SIGNED_OUT;
      if (result?.status === "ok") {
        set((s) => ({
          workspaces: s.workspaces.filter((w) => w.id !== id),
          actionLoading: { ...s.actionLoading, [id]: false },
        }));
        return { ok: true };
      }
      setAction(id, false);
      return { ok: false, reason: workspaceFailure(result?.error ?? null).text };
    },

    reset: () => {
      epoch += 1;
      set({ workspaces: [], loading: false, actionLoading: {}, listError: null });
    },
  };
});

// The list belongs to one user and token: a sign-out, or a sign-in link that swaps the user or
// the token without one, forgets it, so the next user never sees the previous one's.
useAuthStore.subscribe((state, previous) => {
  const before = previous.authState;
  const after = state.authState;
  if (!before) return;
  if (!after || after.token !== before.token || after.user.id !== before.user.id) useWorkspaceStore.getState().reset();
});
