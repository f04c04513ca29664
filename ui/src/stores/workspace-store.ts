import { create } from "zustand";
import { commands, type Workspace } from "../bindings";
import { log } from "../lib/log";
import { useAuthStore } from "./auth-store";

type WorkspaceStore = {
  workspaces: Workspace[];
  /** The first list is being loaded. */
  loading: boolean;
  /** A start, stop or delete of that workspace is running. */
  actionLoading: Record<string, boolean>;
  loadWorkspaces: () => Promise<void>;
  startWorkspace: (id: string) => Promise<void>;
  stopWorkspace: (id: string) => Promise<void>;
  /** True when the workspace is gone from the list. */
  deleteWorkspace: (id: string) => Promise<boolean>;
  /** Forgets the list when the session ends, so the next user never sees it. */
  reset: () => void;
};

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
  ) => {
    const started = epoch;
    setMachineState(id, transitional);
    setAction(id, true);
    await call("Workspace state change", () => run(id));
    if (started !== epoch) return;
    setAction(id, false);
    await get().loadWorkspaces();
  };

  return {
    workspaces: [],
    loading: false,
    actionLoading: {},

    loadWorkspaces: async () => {
      const started = epoch;
      const seq = ++loadSeq;
      if (get().workspaces.length === 0) set({ loading: true });
      const result = await call("Workspace list", () => commands.listWorkspaces());
      if (started !== epoch) return;
      if (result?.status === "ok" && seq > appliedSeq) {
        appliedSeq = seq;
        set({ workspaces: result.data, loading: false });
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
      if (started !== epoch) return false;
      if (result?.status === "ok") {
        set((s) => ({
          workspaces: s.workspaces.filter((w) => w.id !== id),
          actionLoading: { ...s.actionLoading, [id]: false },
        }));
        return true;
      }
      setAction(id, false);
      return false;
    },

    reset: () => {
      epoch += 1;
      set({ workspaces: [], loading: false, actionLoading: {} });
    },
  };
});

// A signed-out page keeps nothing of the user's workspaces for whoever signs in next.
useAuthStore.subscribe((state, previous) => {
  if (previous.authState && !state.authState) useWorkspaceStore.getState().reset();
});
