import { describe, expect, it } from "vitest";
import { machineStateView, workspaceHost } from "./workspace-states";

describe("machine states", () => {
  it.each([
    // state, dot, spinner instead of the menu, Start offered, Stop offered
    ["started", "green", false, false, true],
    ["starting", "yellow", true, false, false],
    ["stopping", "yellow", true, false, false],
    ["stopped", "muted", false, true, false],
    ["pending", "muted", false, true, false],
    ["error", "red", false, false, false],
    ["suspended", "none", false, false, false],
    ["", "none", false, false, false],
  ])("%j: dot %s, spinner %s, start %s, stop %s", (state, dot, transitional, canStart, canStop) => {
    expect(machineStateView(state)).toEqual({ dot, transitional, canStart, canStop });
  });

  it("serves a workspace under its slug on the site domain", () => {
    expect(workspaceHost("shop")).toBe("shop.zorvik.site");
  });
});
