import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { project } from "../test/cloud";
import { deferred, installFakeBridge, SESSION, type FakeBridge } from "../test/fake-bridge";
import { shownToasts, toastTexts } from "../test/toasts";
import { useAuthStore } from "./auth-store";
import { deployTo, resetEarlyDeployEvents, useDeployStore } from "./deploy-store";
import { useProjectStore } from "./project-store";

vi.mock("sonner", async () => (await import("../test/toasts")).sonnerMock);

const initial = useDeployStore.getState();
const jobs = () => useDeployStore.getState().jobs;
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("deploy store", () => {
  let bridge: FakeBridge;
  let stop: () => void;

  beforeEach(() => {
    bridge = installFakeBridge();
    bridge.answer("list_projects", []).answer("list_workspaces", []);
    stop = useDeployStore.getState().initListeners();
    useAuthStore.setState({ authState: SESSION });
    shownToasts.length = 0;
  });
  afterEach(() => {
    stop();
    useDeployStore.setState(initial, true);
    useProjectStore.setState({ projects: [] });
    resetEarlyDeployEvents();
  });

  const started = async (jobId = "deploy-1", slug = "my-site", target: "managed" | "own" = "managed") => {
    bridge.answer(target === "managed" ? "deploy_project" : "deploy_project_byof", { job_id: jobId, slug });
    const store = useDeployStore.getState();
    await (target === "managed" ? store.startDeploy("p1", slug) : store.startDeployByof("p1", slug));
    await flush();
  };

  it("holds a job as pending until the core answers, then under the core's id and slug", async () => {
    const answer = deferred();
    bridge.on("deploy_project", () => answer.promise);
    const starting = useDeployStore.getState().startDeploy("p1", "my-site");
    expect(jobs()).toMatchObject([{ id: "pending-p1", projectId: "p1", slug: "my-site", status: "Running", logs: [] }]);
    answer.resolve({ job_id: "deploy-9", slug: "my-site-2" });
    await starting;
    expect(jobs()).toMatchObject([{ id: "deploy-9", slug: "my-site-2", status: "Running", target: "managed" }]);
    expect(bridge.callsOf("deploy_project")[0]!.args).toEqual({ projectId: "p1", slug: "my-site" });
  });

  it.each([
    ["a command error", (b: FakeBridge) => b.fail("deploy_project", { type: "SlugTaken", message: "taken" }), { type: "SlugTaken", message: "taken" }],
    ["a broken bridge", (b: FakeBridge) => b.on("deploy_project", () => { throw new Error("gone"); }), new Error("gone")],
  ])("a start that fails with %s removes the pending job and raises the error", async (_, script, raised) => {
    script(bridge);
    await expect(useDeployStore.getState().startDeploy("p1", "my-site")).rejects.toEqual(raised);
    expect(jobs()).toEqual([]);
  });

  it("keeps the last 500 log lines of a job and ignores lines of unknown jobs", async () => {
    await started();
    for (let i = 1; i <= 501; i++) bridge.fire("deploy-log", { job_id: "deploy-1", line: `line ${i}` });
    bridge.fire("deploy-log", { job_id: "deploy-other", line: "not ours" });
    expect(jobs()[0]!.logs).toHaveLength(500);
    expect(jobs()[0]!.logs[0]).toBe("line 2");
    expect(jobs()[0]!.logs.at(-1)).toBe("line 501");
  });

  it("a cancel changes the job only through the core's events, and keeps its slug on an empty one", async () => {
    await started();
    bridge.answer("cancel_deploy", null);
    await useDeployStore.getState().cancelDeploy("deploy-1");
    expect(jobs()[0]!.status).toBe("Running");
    bridge.fire("deploy-status", { job_id: "deploy-1", project_id: "p1", slug: "", status: "Cancelled", error: null });
    expect(jobs()[0]).toMatchObject({ status: "Cancelled", slug: "my-site" });
    expect(jobs()[0]).not.toHaveProperty("error");
    expect(shownToasts).toEqual([]);
  });

  it.each([
    // target, slug from the core, host in the notice
    ["managed", "my-site", "my-site.zorvik.site"],
    ["managed", "zorvik-shop", "zorvik-shop.zorvik.site"],
    ["own", "my-app", "my-app.fly.dev"],
  ] as const)("a %s job's success names %s as %s and reloads projects and workspaces", async (target, slug, host) => {
    await started("deploy-1", slug, target);
    bridge.fire("deploy-status", { job_id: "deploy-1", project_id: "p1", slug, status: "Success", error: null });
    expect(jobs()[0]!.status).toBe("Success");
    expect(shownToasts).toEqual([
      { kind: "success", text: `Deployed to ${host}`, options: expect.objectContaining({ duration: 5000, closeButton: true }) },
    ]);
    await flush();
    expect(bridge.callsOf("list_projects")).toHaveLength(1);
    expect(bridge.callsOf("list_workspaces")).toHaveLength(1);
  });

  it.each([
    ["Deploy process exited with code 1:\nboom", "Deploy process exited with code 1:\nboom"],
    [null, "Deploy failed. Please try again."],
  ])("a failure with error %j shows %j and keeps the job", async (error, text) => {
    await started();
    bridge.fire("deploy-status", { job_id: "deploy-1", project_id: "p1", slug: "my-site", status: "Failed", error });
    expect(toastTexts("error")).toEqual([text]);
    expect(jobs()[0]!.status).toBe("Failed");
  });

  it("applies a status that arrived before the start command answered", async () => {
    const answer = deferred();
    bridge.on("deploy_project", () => answer.promise);
    const starting = useDeployStore.getState().startDeploy("p1", "my-site");
    bridge.fire("deploy-log", { job_id: "deploy-1", line: "==> Building image with ko..." });
    bridge.fire("deploy-status", { job_id: "deploy-1", project_id: "p1", slug: "my-site", status: "Success", error: null });
    expect(jobs()[0]!.status).toBe("Running");
    answer.resolve({ job_id: "deploy-1", slug: "my-site" });
    await starting;
    expect(jobs()[0]).toMatchObject({ status: "Success", logs: ["==> Building image with ko..."] });
    expect(toastTexts("success")).toEqual(["Deployed to my-site.zorvik.site"]);
  });

  it("fixes a job's end when its first final status arrives, held early or not", async () => {
    const now = vi.spyOn(Date, "now").mockReturnValue(1_000);
    const answer = deferred();
    bridge.on("deploy_project", () => answer.promise);
    const starting = useDeployStore.getState().startDeploy("p1", "early");
    now.mockReturnValue(23_000);
    bridge.fire("deploy-status", { job_id: "deploy-1", project_id: "p1", slug: "early", status: "Success", error: null });
    now.mockReturnValue(90_000);
    answer.resolve({ job_id: "deploy-1", slug: "early" });
    await starting;
    await started("deploy-2", "late");
    bridge.fire("deploy-status", { job_id: "deploy-2", project_id: "p1", slug: "late", status: "Running", error: null });
    expect(jobs()[1]!.finishedAt).toBeUndefined();
    now.mockReturnValue(95_000);
    bridge.fire("deploy-status", { job_id: "deploy-2", project_id: "p1", slug: "late", status: "Cancelled", error: null });
    now.mockReturnValue(99_000);
    bridge.fire("deploy-status", { job_id: "deploy-2", project_id: "p1", slug: "late", status: "Failed", error: "late" });
    expect(jobs().map((j) => [j.startedAt, j.finishedAt])).toEqual([
      [1_000, 23_000],
      [90_000, 95_000],
    ]);
  });

  it("clears one job, or every finished one", async () => {
    await started("deploy-1", "a");
    bridge.answer("deploy_project", { job_id: "deploy-2", slug: "b" });
    await useDeployStore.getState().startDeploy("p2", "b");
    bridge.answer("deploy_project", { job_id: "deploy-3", slug: "c" });
    await useDeployStore.getState().startDeploy("p3", "c");
    bridge.fire("deploy-status", { job_id: "deploy-1", project_id: "p1", slug: "a", status: "Failed", error: "x" });
    bridge.fire("deploy-status", { job_id: "deploy-3", project_id: "p3", slug: "c", status: "Cancelled", error: null });
    useDeployStore.getState().clearCompleted();
    expect(jobs().map((j) => j.id)).toEqual(["deploy-2"]);
    useDeployStore.getState().clearJob("deploy-2");
    expect(jobs()).toEqual([]);
  });

  it("stops listening when the listeners are removed", async () => {
    await flush();
    expect([bridge.listenerCount("deploy-log"), bridge.listenerCount("deploy-status")]).toEqual([1, 1]);
    stop();
    expect([bridge.listenerCount("deploy-log"), bridge.listenerCount("deploy-status")]).toEqual([0, 0]);
  });
});

describe("starting a deploy from the control", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
    useAuthStore.setState({ authState: SESSION });
    shownToasts.length = 0;
  });
  afterEach(() => useDeployStore.setState(initial, true));

  it.each([
    // fly_auth_status, fly_auth_login, deploy started, login run, toasts
    [true, null, true, false, []],
    [false, true, true, true, ["info:Authenticating with Fly.io..."]],
    [false, false, false, true, ["info:Authenticating with Fly.io...", "error:Fly.io authentication failed. Please try again."]],
    [{ type: "ServerError", message: "flyctl not installed. Please run setup first." }, false, false, true,
      ["info:Authenticating with Fly.io...", "error:Fly.io authentication failed. Please try again."]],
  ])("an own-account deploy with Fly.io status %j and login %j starts: %s", async (status, login, deploys, logsIn, toasts) => {
    if (typeof status === "boolean") bridge.answer("fly_auth_status", status);
    else bridge.fail("fly_auth_status", status);
    bridge.answer("fly_auth_login", login);
    bridge.answer("deploy_project_byof", { job_id: "deploy-1", slug: "my-app" });
    expect(await deployTo("own", project("p1"), "my-app")).toBe(deploys);
    expect(bridge.callsOf("fly_auth_login")).toHaveLength(logsIn ? 1 : 0);
    expect(bridge.callsOf("deploy_project_byof").map((c) => c.args)).toEqual(deploys ? [{ projectId: "p1", appName: "my-app" }] : []);
    expect(shownToasts.map((t) => `${t.kind}:${t.text}`)).toEqual(toasts);
    // The login's notice is shown for 3 seconds.
    if (logsIn) expect(shownToasts[0]!.options).toMatchObject({ duration: 3000 });
    // The login runs before the deploy, never beside it.
    if (deploys && logsIn) expect(bridge.calls.map((c) => c.cmd)).toEqual(["fly_auth_status", "fly_auth_login", "deploy_project_byof"]);
  });

  it.each(["managed", "own"] as const)("a %s deploy without a session asks to sign in and sends nothing", async (target) => {
    useAuthStore.setState({ authState: null });
    expect(await deployTo(target, project("p1"), "my-site")).toBe(false);
    expect(toastTexts("error")).toEqual(["Sign in to deploy"]);
    expect(bridge.calls).toEqual([]);
  });

  it("an empty name or no project sends nothing", async () => {
    expect(await deployTo("managed", project("p1"), "")).toBe(false);
    expect(await deployTo("managed", null, "my-site")).toBe(false);
    expect(bridge.calls).toEqual([]);
  });

  it("reports a refused start by its error type and reloads the projects when the app is gone", async () => {
    bridge.answer("list_projects", []);
    bridge.fail("deploy_project", { type: "AppNotFound", message: "Fly app 'x' no longer exists. Please set up deployment again." });
    expect(await deployTo("managed", project("p1"), "x")).toBe(false);
    expect(toastTexts("error")).toEqual(["Fly app 'x' no longer exists. Please set up deployment again."]);
    await flush();
    expect(bridge.callsOf("list_projects")).toHaveLength(1);
  });
});
