import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ws } from "../test/cloud";
import { deferred, installFakeBridge, SESSION, type FakeBridge } from "../test/fake-bridge";
import { useAuthStore } from "./auth-store";
import { useWorkspaceStore } from "./workspace-store";

const state = () => useWorkspaceStore.getState();
const initial = useWorkspaceStore.getState();

describe("workspace store", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => {
    state().reset();
    useWorkspaceStore.setState(initial, true);
  });

  it("shows loading only while the first list loads, and keeps the list when a load fails", async () => {
    const first = deferred();
    bridge.on("list_workspaces", () => first.promise);
    const loading = state().loadWorkspaces();
    expect(state().loading).toBe(true);
    first.resolve([ws("a", "started")]);
    await loading;
    expect(state()).toMatchObject({ loading: false, workspaces: [ws("a", "started")] });

    const second = deferred();
    bridge.on("list_workspaces", () => second.promise);
    const reloading = state().loadWorkspaces();
    expect(state().loading).toBe(false);
    second.reject({ type: "NetworkError", message: "Failed to connect: refused" });
    await reloading;
    expect(state().workspaces).toEqual([ws("a", "started")]);
  });

  it("never lets an older list answer replace a newer one", async () => {
    const slow = deferred();
    bridge.on("list_workspaces", () => slow.promise);
    const older = state().loadWorkspaces();
    bridge.answer("list_workspaces", [ws("a", "started")]);
    await state().loadWorkspaces();
    slow.resolve([ws("a", "stopped")]);
    await older;
    expect(state().workspaces).toEqual([ws("a", "started")]);
  });

  it.each([
    ["startWorkspace", "start_workspace", "stopped", "starting", "started"],
    ["stopWorkspace", "stop_workspace", "started", "stopping", "stopped"],
  ] as const)("%s shows %s's transitional state at once, then the reloaded one and the answer's outcome", async (action, cmd, from, transitional, after) => {
    for (const outcome of ["ok", "error"] as const) {
      useWorkspaceStore.setState({ workspaces: [ws("a", from)] });
      const answer = deferred();
      bridge.on(cmd, () => answer.promise);
      bridge.answer("list_workspaces", [ws("a", outcome === "ok" ? after : from)]);
      const running = state()[action]("a");
      expect(state().workspaces[0]!.machineState).toBe(transitional);
      expect(state().actionLoading.a).toBe(true);
      if (outcome === "ok") answer.resolve(null);
      else answer.reject({ type: "ServerError", message: "boom" });
      expect(await running).toEqual(
        outcome === "ok" ? { ok: true } : { ok: false, reason: "The zorvik service refused: boom" },
      );
      expect(state().actionLoading.a).toBe(false);
      expect(state().workspaces[0]!.machineState).toBe(outcome === "ok" ? after : from);
    }
    expect(bridge.callsOf(cmd).map((c) => c.args)).toEqual([{ id: "a" }, { id: "a" }]);
  });

  it.each([
    ["answered", (b: FakeBridge) => b.answer("delete_workspace", null), { ok: true }, ["b"]],
    ["refused", (b: FakeBridge) => b.fail("delete_workspace", { type: "NotFound" }), { ok: false, reason: "The workspace no longer exists." }, ["a", "b"]],
  ])("a deletion that is %s leaves the right list", async (_, script, outcome, ids) => {
    useWorkspaceStore.setState({ workspaces: [ws("a", "started"), ws("b", "stopped")] });
    script(bridge);
    expect(await state().deleteWorkspace("a")).toEqual(outcome);
    expect(state().workspaces.map((w) => w.id)).toEqual(ids);
    expect(state().actionLoading.a).toBe(false);
  });

  it("forgets the list when the session ends", () => {
    useAuthStore.setState({ authState: SESSION });
    useWorkspaceStore.setState({ workspaces: [ws("a", "started")], actionLoading: { a: true } });
    useAuthStore.setState({ authState: null });
    expect(state()).toMatchObject({ workspaces: [], actionLoading: {} });
  });

  it("drops answers to calls of a session that has ended", async () => {
    const late = deferred();
    bridge.on("list_workspaces", () => late.promise);
    const loading = state().loadWorkspaces();
    state().reset();
    late.resolve([ws("a", "started")]);
    await loading;
    expect(state()).toMatchObject({ workspaces: [], loading: false });
  });
});
