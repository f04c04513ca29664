import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge, SESSION } from "../../test/fake-bridge";
import { renderApp, shownScreen } from "../../test/render";

vi.mock("../main/MainLayout", () => ({
  MainLayout: () => {
    throw new Error("main screen broke");
  },
}));

describe("crash screen", () => {
  it("still opens the quit confirmation, so the window can be closed", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge()
      .answer("check_setup", true)
      .answer("auth_get_session", SESSION)
      .answer("update_tools", null)
      .answer("cleanup_orphan_projects", [])
      .answer("cleanup_old_recovery_files", 0)
      .answer("load_preferences", { theme: "system", language: null })
      .answer("save_emergency_data", null);
    bridge.hang("quit_app");
    const { container } = renderApp();
    await waitFor(() => expect(shownScreen(container)).toBe("crash"));
    // The crash screen keeps the title bar, so the window can still be moved and closed.
    expect(screen.getByRole("button", { name: "Close window" })).toBeTruthy();
    await waitFor(() => expect(bridge.listenerCount("confirm-quit")).toBe(1));

    act(() => bridge.fire("confirm-quit"));
    fireEvent.click(await screen.findByRole("button", { name: "Quit" }));
    expect(bridge.callsOf("quit_app")).toEqual([{ cmd: "quit_app", args: {} }]);
  });
});
