import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { registerInterfaceCommands } from "../../actions/interface-commands";
import type { Project } from "../../bindings";
import { useProjectStore } from "../../stores/project-store";
import { useUiStore } from "../../stores/ui-store";
import { installFakeBridge } from "../../test/fake-bridge";
import { DRAG_REGION_ATTRIBUTE, TitleBar } from "./TitleBar";

describe("TitleBar", () => {
  it("shows zorvik unless given a title, and drags by the strip and its title", () => {
    installFakeBridge();
    const { rerender } = render(<TitleBar />);
    const title = screen.getByTestId("titlebar-title");
    expect(title.textContent).toBe("zorvik");
    expect(screen.getByTestId("titlebar").hasAttribute(DRAG_REGION_ATTRIBUTE)).toBe(true);
    expect(title.hasAttribute(DRAG_REGION_ATTRIBUTE)).toBe(true);
    rerender(<TitleBar title="Shop" />);
    expect(screen.getByTestId("titlebar-title").textContent).toBe("Shop");
    // Outside the workbench only the window buttons are there.
    expect(screen.queryByTestId("toggle-left-sidebar")).toBeNull();
  });

  it("toggles the panels and the preferences from the workbench's buttons", async () => {
    installFakeBridge();
    registerInterfaceCommands();
    // The first-project screen has no panels, and no toggles for them.
    useProjectStore.setState({ projects: [] });
    const { unmount } = render(<TitleBar workbench />);
    expect(screen.queryByTestId("toggle-left-sidebar")).toBeNull();
    expect(screen.queryByTestId("toggle-right-sidebar")).toBeNull();
    unmount();
    useProjectStore.setState({ projects: [{ id: "p1", name: "Shop" } as Project] });
    render(<TitleBar workbench />);
    fireEvent.click(screen.getByRole("button", { name: "Hide Left Sidebar" }));
    expect(useUiStore.getState().leftSidebarVisible).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Show Left Sidebar" }));
    fireEvent.click(screen.getByRole("button", { name: "Hide Right Sidebar" }));
    expect(useUiStore.getState()).toMatchObject({ leftSidebarVisible: true, rightSidebarVisible: false });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await waitFor(() => expect(useUiStore.getState().preferencesOpen).toBe(true));
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await waitFor(() => expect(useUiStore.getState().preferencesOpen).toBe(false));
  });

  it.each([
    { fullscreen: false, alt: false, label: "Maximize window", call: ["plugin:window|toggle_maximize", {}] },
    { fullscreen: false, alt: true, label: "Enter fullscreen", call: ["plugin:window|set_fullscreen", { value: true }] },
    { fullscreen: true, alt: false, label: "Exit fullscreen", call: ["plugin:window|set_fullscreen", { value: false }] },
  ])("in full screen $fullscreen with Alt $alt the button reads $label", async ({ fullscreen, alt, label, call }) => {
    const bridge = installFakeBridge()
      .answer("plugin:window|is_fullscreen", fullscreen)
      .answer("plugin:window|is_maximized", false)
      .answer("plugin:window|toggle_maximize", null)
      .answer("plugin:window|set_fullscreen", null);
    registerInterfaceCommands();
    render(<TitleBar />);
    if (alt) act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Alt" })));
    const button = await screen.findByRole("button", { name: label });
    fireEvent.click(button);
    await waitFor(() => expect(bridge.calls.filter((c) => !c.cmd.includes("|is_")).map((c) => [c.cmd, c.args])).toEqual([call]));
  });

  it("in full screen shows only the button that leaves it, on a strip that does not drag", async () => {
    installFakeBridge().answer("plugin:window|is_fullscreen", true).answer("plugin:window|is_maximized", true);
    render(<TitleBar />);
    await screen.findByRole("button", { name: "Exit fullscreen" });
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["Exit fullscreen"]);
    expect(document.querySelectorAll(`[${DRAG_REGION_ATTRIBUTE}]`)).toHaveLength(0);
  });

  it("asks the shell to close, which asks for the quit confirmation rather than closing", async () => {
    const bridge = installFakeBridge()
      .answer("plugin:window|is_fullscreen", false)
      .answer("plugin:window|is_maximized", false)
      .answer("plugin:window|close", null);
    registerInterfaceCommands();
    render(<TitleBar />);
    fireEvent.click(await screen.findByRole("button", { name: "Close window" }));
    await waitFor(() => expect(bridge.callsOf("plugin:window|close")).toHaveLength(1));
    expect(bridge.callsOf("quit_app")).toEqual([]);
  });
});
