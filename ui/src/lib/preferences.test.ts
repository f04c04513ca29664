import { describe, expect, it } from "vitest";
import { deferred } from "../test/fake-bridge";
import { installFakeCore } from "../test/projects";
import { updatePreferences } from "./preferences";

describe("preferences updater", () => {
  it("runs writers one after another on fresh copies, so neither loses the other's field", async () => {
    const core = installFakeCore([], { theme: "dark" });
    const firstLoad = deferred();
    let loads = 0;
    core.on("load_preferences", async () => {
      if (loads++ === 0) await firstLoad.promise;
      return { ...core.prefs };
    });
    const a = updatePreferences((p) => ({ ...p, last_active_project_id: "p1" }));
    const b = updatePreferences((p) => ({ ...p, onboarding_completed: true }));
    firstLoad.resolve(undefined);
    await Promise.all([a, b]);
    expect(core.prefs).toEqual({ theme: "dark", language: null, last_active_project_id: "p1", onboarding_completed: true });
  });

  it("saves nothing when the load fails, and a failure does not stop the next writer", async () => {
    const core = installFakeCore([], { theme: "light" });
    core.fail("load_preferences", "Failed to read preferences: denied");
    expect(await updatePreferences((p) => ({ ...p, theme: "dark" }))).toBeNull();
    expect(core.callsOf("save_preferences")).toEqual([]);
    core.on("load_preferences", () => ({ ...core.prefs }));
    expect(await updatePreferences((p) => ({ ...p, last_active_project_id: "p2" }))).toMatchObject({ last_active_project_id: "p2" });
    expect(core.prefs).toEqual({ theme: "light", language: null, last_active_project_id: "p2" });
  });
});
