import { create } from "zustand";
import { commands, events, type AgentTemplate, type LiveReloadOffReason, type Project, type ProjectError } from "../bindings";
import { log } from "../lib/log";
import { Subscriptions } from "../transport/events";
import { notifyUser } from "../lib/notify";
import { updatePreferences } from "../lib/preferences";

/** How long the terminal of a project being deleted gets to close before the delete runs. */
export const DELETE_SETTLE_MS = 600;

type ProjectStore = {
  projects: Project[];
  activeProjectId: string | null;
  activePtyId: string | null;
  loading: boolean;
  /** Why the last list load failed; null once one has succeeded. */
  listError: string | null;
  /** Per project, the server starts and stops still waiting for the core's answer. */
  serverPending: Record<string, number>;
  /** Per project, the server starts alone among them: the preview shows the server starting. */
  serverStarting: Record<string, number>;
  /** Per project, the last server the core reported running without live reload. */
  liveReloadOff: Record<string, { pid: number; reason: LiveReloadOffReason }>;
  loadProjects: () => Promise<void>;
  createProject: (name: string, template: AgentTemplate) => Promise<Project>;
  deleteProject: (id: string) => Promise<void>;
  setActiveProject: (id: string) => void;
  setActivePtyId: (id: string | null) => void;
  setProjectTemplate: (id: string, template: AgentTemplate) => void;
  startGoServer: (id: string) => Promise<void>;
  stopGoServer: (id: string) => Promise<void>;
  /** Follows the core's reports on the servers; returns the function that stops it. */
  initListeners: () => () => void;
};

function projectErrorText(error: ProjectError | unknown): string | undefined {
  if (error && typeof error === "object" && "message" in error && typeof error.message === "string") return error.message;
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return undefined;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export const useProjectStore = create<ProjectStore>()((set, get) => {
  const setPid = (id: string, pid: number | null) =>
    set((s) => ({ projects: s.projects.map((p) => (p.id === id ? { ...p, go_server_pid: pid } : p)) }));
  const count = (field: "serverPending" | "serverStarting", id: string, delta: 1 | -1) =>
    set((s) => {
      const next = { ...s[field] };
      const n = (next[id] ?? 0) + delta;
      if (n > 0) next[id] = n;
      else delete next[id];
      return { [field]: next };
    });
  const countPending = (id: string, delta: 1 | -1) => count("serverPending", id, delta);
  const countStarting = (id: string, delta: 1 | -1) => {
    count("serverPending", id, delta);
    count("serverStarting", id, delta);
  };

  /** Tells the user that a start or stop of a project's server failed, and why. */
  const serverFailed = (id: string, action: "start" | "stop", error: unknown) => {
    log.warn(`Failed to ${action} server`, { id, error });
    const name = get().projects.find((p) => p.id === id)?.name;
    notifyUser.error(name ? `Failed to ${action} the server of ${name}` : `Failed to ${action} server`, projectErrorText(error));
  };

  return {
    projects: [],
    activeProjectId: null,
    activePtyId: null,
    loading: false,
    listError: null,
    serverPending: {},
    serverStarting: {},
    liveReloadOff: {},

    loadProjects: async () => {
      if (get().projects.length === 0) set({ loading: true });
      try {
        const result = await commands.listProjects();
        if (result.status === "error") {
          log.warn("Failed to load projects", { error: result.error });
          set({ listError: projectErrorText(result.error) ?? result.error.type });
          return;
        }
        // The server state is this interface's own: a pid in the list may be a server that an
        // earlier run started and the exit clean-up has since killed.
        const known = new Map(get().projects.map((p) => [p.id, p.go_server_pid]));
        set({ projects: result.data.map((p) => ({ ...p, go_server_pid: known.get(p.id) ?? null })), listError: null });
      } catch (error) {
        log.warn("Failed to load projects", { error });
        set({ listError: projectErrorText(error) ?? "Unknown error" });
      } finally {
        set({ loading: false });
      }
    },

    createProject: async (name, template) => {
      const result = await commands.createProject(name, template);
      if (result.status === "error") throw new Error(projectErrorText(result.error) ?? "Failed to create project");
      const project = { ...result.data, go_server_pid: null };
      set((s) => ({ projects: [...s.projects, project] }));
      get().setActiveProject(project.id);
      return project;
    },

    deleteProject: async (id) => {
      const wasActive = get().activeProjectId === id;
      if (wasActive) {
        set({ activeProjectId: null, activePtyId: null });
        await sleep(DELETE_SETTLE_MS);
      }
      let failed: unknown = null;
      try {
        const result = await commands.deleteProject(id);
        if (result.status === "error") failed = result.error;
      } catch (error) {
        failed = error;
      }
      if (failed === null) {
        set((s) => ({ projects: s.projects.filter((p) => p.id !== id) }));
        return;
      }
      log.warn("Failed to delete project", { error: failed });
      notifyUser.error("Failed to delete project", projectErrorText(failed));
      // Put it back only if the user has not picked another project meanwhile.
      if (wasActive && get().activeProjectId === null) set({ activeProjectId: id });
    },

    setActiveProject: (id) => {
      const previous = get().activeProjectId;
      set({ activeProjectId: id });
      if (previous && previous !== id) void get().stopGoServer(previous);
      void get().startGoServer(id);
      void updatePreferences((prefs) => ({ ...prefs, last_active_project_id: id }));
    },

    setActivePtyId: (activePtyId) => set({ activePtyId }),

    setProjectTemplate: (id, template) =>
      set((s) => ({ projects: s.projects.map((p) => (p.id === id ? { ...p, template } : p)) })),

    startGoServer: async (id) => {
      countStarting(id, 1);
      try {
        const result = await commands.startGoServer(id);
        if (result.status === "error") {
          serverFailed(id, "start", result.error);
          return;
        }
        setPid(id, result.data.pid);
        if (result.data.template_updated_to !== null) {
          notifyUser.success("Your workspace got new updates!", undefined, { id: "template-sync" });
        }
      } catch (error) {
        serverFailed(id, "start", error);
      } finally {
        countStarting(id, -1);
      }
    },

    stopGoServer: async (id) => {
      countPending(id, 1);
      try {
        const result = await commands.stopGoServer(id);
        if (result.status === "ok") setPid(id, null);
        else serverFailed(id, "stop", result.error);
      } catch (error) {
        serverFailed(id, "stop", error);
      } finally {
        countPending(id, -1);
      }
    },

    initListeners: () => {
      const subscriptions = new Subscriptions();
      subscriptions.add(
        events.onLiveReloadOff(({ project_id, pid, reason }) => {
          log.info(`Server of ${project_id} (pid ${pid}) runs without live reload: ${reason}`);
          set((s) => ({ liveReloadOff: { ...s.liveReloadOff, [project_id]: { pid, reason } } }));
        }),
        (error) => log.error("Failed to listen for server events", { error }),
      );
      return () => subscriptions.dispose();
    },
  };
});

/** The project's running server was reported without live reload: why, or null. */
export function liveReloadOffReason(state: Pick<ProjectStore, "liveReloadOff">, project: Project): LiveReloadOffReason | null {
  const off = state.liveReloadOff[project.id];
  return off && project.go_server_pid !== null && off.pid === project.go_server_pid ? off.reason : null;
}
