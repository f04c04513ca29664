import { create } from "zustand";
import { commands, events, type DeployStartResult, type Project } from "../bindings";
import { appendLogLine, deployErrorReport, hostFor, isSiteName, type DeployTargetKind } from "../lib/deploy";
import { deployNotice } from "../lib/deploy-notices";
import { Subscriptions } from "../transport/events";
import { log } from "../lib/log";
import { notifyUser } from "../lib/notify";
import { useAuthStore } from "./auth-store";
import { useProjectStore } from "./project-store";
import { useWorkspaceStore } from "./workspace-store";

export type DeployStatus = "Running" | "Success" | "Failed" | "Cancelled";

export type DeployJob = {
  /** The core's job id; "pending-<project id>" until the core has answered. */
  id: string;
  projectId: string;
  slug: string;
  status: DeployStatus;
  logs: string[];
  startedAt: number;
  /** When the page learnt that the job ended (its first final status); absent while it runs. */
  finishedAt?: number;
  error?: string;
  /** Where the job deploys to, fixed when it starts; names the host of its notice. */
  target: DeployTargetKind;
};

type DeployStore = {
  jobs: DeployJob[];
  startDeploy: (projectId: string, slug: string) => Promise<DeployStartResult>;
  startDeployByof: (projectId: string, appName: string) => Promise<DeployStartResult>;
  cancelDeploy: (jobId: string) => Promise<void>;
  clearJob: (jobId: string) => void;
  clearCompleted: () => void;
  /** Registers the "deploy-log" and "deploy-status" listeners; the result removes both. */
  initListeners: () => () => void;
};

type StatusEvent = { job_id: string; status: DeployStatus; error: string | null; slug: string };

// Events of a job can arrive before its start command has answered (the core registers the job,
// then answers). They are kept per job id until the job takes that id, so a quick job never
// stays "Running" in the list. Events of jobs this page never started are dropped in time.
type Early = { logs: string[]; status?: StatusEvent; statusAt?: number };
const EARLY_JOB_LIMIT = 32;
const early = new Map<string, Early>();

function earlyFor(jobId: string): Early {
  let entry = early.get(jobId);
  if (!entry) {
    if (early.size >= EARLY_JOB_LIMIT) early.delete(early.keys().next().value as string);
    early.set(jobId, (entry = { logs: [] }));
  }
  return entry;
}

/** Test hook: forget events kept for jobs that have not answered yet. */
export function resetEarlyDeployEvents(): void {
  early.clear();
}

export const pendingJobId = (projectId: string) => `pending-${projectId}`;

function reloadAfterChange(workspaces: boolean): void {
  void useProjectStore.getState().loadProjects();
  if (workspaces) void useWorkspaceStore.getState().loadWorkspaces();
}

export const useDeployStore = create<DeployStore>()((set, get) => {
  const updateJob = (id: string, change: (job: DeployJob) => DeployJob) =>
    set((s) => ({ jobs: s.jobs.map((j) => (j.id === id ? change(j) : j)) }));

  const applyStatus = (event: StatusEvent, at = Date.now()) => {
    const job = get().jobs.find((j) => j.id === event.job_id);
    if (!job) {
      const held = earlyFor(event.job_id);
      held.status = event;
      held.statusAt = at;
      return;
    }
    const slug = event.slug === "" ? job.slug : event.slug;
    updateJob(job.id, (j) => {
      const next: DeployJob = { ...j, status: event.status, slug };
      if (event.status !== "Running") next.finishedAt = j.finishedAt ?? at;
      if (event.error == null) delete next.error;
      else next.error = event.error;
      return next;
    });
    if (event.status === "Success") {
      // A name that is no host is named as it is, never as a host under our domain.
      deployNotice("success", isSiteName(slug) ? `Deployed to ${hostFor(job.target, slug)}` : `Deployed “${slug}”`);
      reloadAfterChange(true);
    } else if (event.status === "Failed") {
      const text = event.error || "Deploy failed. Please try again.";
      log.error(`[deploy] failed: ${text}`);
      deployNotice("error", text);
    }
  };

  const start = async (
    target: DeployTargetKind,
    projectId: string,
    slug: string,
    run: () => ReturnType<typeof commands.deployProject>,
  ): Promise<DeployStartResult> => {
    const pendingId = pendingJobId(projectId);
    const job: DeployJob = { id: pendingId, projectId, slug, status: "Running", logs: [], startedAt: Date.now(), target };
    set((s) => ({ jobs: [...s.jobs, job] }));
    const prefix = target === "managed" ? "[deploy]" : "[deploy-byof]";
    log.info(
      target === "managed"
        ? `[deploy] starting deploy: projectId=${projectId}, slug=${slug}`
        : `[deploy-byof] starting deploy: projectId=${projectId}, appName=${slug}`,
    );
    const dropPending = () => set((s) => ({ jobs: s.jobs.filter((j) => j.id !== pendingId) }));
    let result: Awaited<ReturnType<typeof commands.deployProject>>;
    try {
      result = await run();
    } catch (e) {
      dropPending();
      throw e;
    }
    log.info(`${prefix} command result:`, result);
    if (result.status === "error") {
      dropPending();
      throw result.error;
    }
    const { job_id, slug: startedSlug } = result.data;
    updateJob(pendingId, (j) => ({ ...j, id: job_id, slug: startedSlug }));
    const held = early.get(job_id);
    if (held) {
      early.delete(job_id);
      if (held.logs.length) updateJob(job_id, (j) => ({ ...j, logs: held.logs }));
      if (held.status) applyStatus(held.status, held.statusAt);
    }
    return result.data;
  };

  return {
    jobs: [],

    startDeploy: (projectId, slug) => start("managed", projectId, slug, () => commands.deployProject(projectId, slug)),
    startDeployByof: (projectId, appName) =>
      start("own", projectId, appName, () => commands.deployProjectByof(projectId, appName)),

    cancelDeploy: async (jobId) => {
      try {
        await commands.cancelDeploy(jobId);
      } catch (e) {
        log.warn("Cancel deploy failed", { error: e });
      }
    },

    clearJob: (jobId) => set((s) => ({ jobs: s.jobs.filter((j) => j.id !== jobId) })),
    clearCompleted: () => set((s) => ({ jobs: s.jobs.filter((j) => j.status === "Running") })),

    initListeners: () => {
      const subscriptions = new Subscriptions();
      const failed = (error: unknown) => log.error("Failed to listen for deploy events", { error });
      subscriptions.add(
        events.onDeployLog((payload) => {
          if (!get().jobs.some((j) => j.id === payload.job_id)) {
            const held = earlyFor(payload.job_id);
            held.logs = appendLogLine(held.logs, payload.line);
            return;
          }
          updateJob(payload.job_id, (j) => ({ ...j, logs: appendLogLine(j.logs, payload.line) }));
        }),
        failed,
      );
      subscriptions.add(
        events.onDeployStatus((payload) => {
          log.info(
            `[deploy] status update: job=${payload.job_id} status=${payload.status} error=${payload.error ?? "none"}`,
          );
          applyStatus(payload);
        }),
        failed,
      );
      return () => subscriptions.dispose();
    },
  };
});

/** A job of this project is running (a pending one included). */
export function isProjectDeploying(jobs: readonly DeployJob[], projectId: string): boolean {
  return jobs.some((j) => j.projectId === projectId && j.status === "Running");
}

function reportDeployError(error: unknown): void {
  log.error("[deploy] error:", JSON.stringify(error ?? null));
  const report = deployErrorReport(error);
  notifyUser.error(report.text);
  if (report.reloadProjects) reloadAfterChange(false);
}

async function flySignedIn(): Promise<boolean> {
  try {
    const status = await commands.flyAuthStatus();
    if (status.status === "ok" && status.data) return true;
  } catch (e) {
    log.warn("Fly.io sign-in check failed", { error: e });
  }
  notifyUser.info("Authenticating with Fly.io...", undefined, { duration: 3000 });
  try {
    const login = await commands.flyAuthLogin();
    if (login.status === "ok" && login.data) return true;
  } catch (e) {
    log.warn("Fly.io sign-in failed", { error: e });
  }
  notifyUser.error("Fly.io authentication failed. Please try again.");
  return false;
}

/**
 * Deploys `project` under `name` (already normalised) as a managed site or an own app. True
 * when the job started; every failure has been reported to the user.
 */
export async function deployTo(target: DeployTargetKind, project: Project | null, name: string): Promise<boolean> {
  if (name === "" || !project) return false;
  if (!useAuthStore.getState().authState) {
    notifyUser.error("Sign in to deploy");
    return false;
  }
  if (target === "own" && !(await flySignedIn())) return false;
  const store = useDeployStore.getState();
  try {
    if (target === "managed") await store.startDeploy(project.id, name);
    else await store.startDeployByof(project.id, name);
    return true;
  } catch (error) {
    reportDeployError(error);
    return false;
  }
}

/** Takes a project's deployed site or own app down and tells the user how it went. */
export async function removeDeployedSite(target: DeployTargetKind, project: Project): Promise<void> {
  const name = project.deployed_slug;
  if (!name) return;
  const host = hostFor(target, name);
  try {
    const result =
      target === "managed"
        ? await commands.removeManagedDeploy(project.id, name)
        : await commands.removeByofDeploy(project.id, name);
    if (result.status === "ok") {
      notifyUser.success(`Removed ${host}`);
      reloadAfterChange(target === "managed");
    } else {
      const message = "message" in result.error ? result.error.message : "";
      notifyUser.error(`Failed to remove: ${message || "Unknown error"}`);
    }
  } catch (e) {
    log.warn("Removing a deploy failed", { error: e });
    notifyUser.error("Failed to remove deployment");
  }
}
