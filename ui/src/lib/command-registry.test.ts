import { describe, expect, it, vi } from "vitest";
import { useUiStore } from "../stores/ui-store";
import { installFakeBridge } from "../test/fake-bridge";
import { executeCommand, registerCommands, registeredCommands } from "./command-registry";
import { commandContext, registerInterfaceCommands, zoomCommand } from "../actions/interface-commands";
import { notifyUser } from "./notify";

describe("executeCommand", () => {
  it.each([
    { id: "no-such-command", error: "Command 'no-such-command' not found" },
    { id: "hide-left-sidebar", error: "Command 'hide-left-sidebar' is not available", leftHidden: true },
    { id: "broken", error: "Failed to execute command 'broken': disk on fire" },
  ])("$id answers $error", async ({ id, error, leftHidden }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    registerInterfaceCommands();
    const ran = vi.fn();
    registerCommands([{ id: "broken", labelKey: "x", descriptionKey: "y", execute: () => Promise.reject(new Error("disk on fire")) }]);
    registerCommands([{ id: "other", labelKey: "x", descriptionKey: "y", execute: ran }]);
    if (leftHidden) useUiStore.setState({ leftSidebarVisible: false });
    expect(await executeCommand(id, commandContext())).toEqual({ success: false, error });
    expect(ran).not.toHaveBeenCalled();
    if (leftHidden) expect(useUiStore.getState().leftSidebarVisible).toBe(false);
  });

  it("registers in order, a later command replacing one with the same id", async () => {
    registerInterfaceCommands();
    expect(registeredCommands().map((c) => c.id)).toEqual([
      "show-left-sidebar",
      "hide-left-sidebar",
      "show-right-sidebar",
      "hide-right-sidebar",
      "open-preferences",
      "window-close",
      "window-minimize",
      "window-toggle-maximize",
      "window-fullscreen",
      "window-exit-fullscreen",
      "notification.test-toast",
    ]);
    const replacement = vi.fn();
    registerCommands([{ id: "window-close", labelKey: "a", descriptionKey: "b", execute: replacement }]);
    expect(await executeCommand("window-close", commandContext())).toEqual({ success: true });
    expect(replacement).toHaveBeenCalledOnce();
  });

  it("open-preferences toggles, so a second run closes the dialog", async () => {
    registerInterfaceCommands();
    await executeCommand("open-preferences", commandContext());
    expect(useUiStore.getState().preferencesOpen).toBe(true);
    await executeCommand("open-preferences", commandContext());
    expect(useUiStore.getState().preferencesOpen).toBe(false);
  });
});

describe("window commands", () => {
  it.each([
    { id: "window-close", call: "plugin:window|close", text: "Failed to close window: no window" },
    { id: "window-minimize", call: "plugin:window|minimize", text: "Failed to minimize window: no window" },
    { id: "window-toggle-maximize", call: "plugin:window|toggle_maximize", text: "Failed to toggle maximize: no window" },
    { id: "window-fullscreen", call: "plugin:window|set_fullscreen", text: "Failed to enter fullscreen: no window" },
    { id: "window-exit-fullscreen", call: "plugin:window|set_fullscreen", text: "Failed to exit fullscreen: no window" },
  ])("$id calls $call and shows its failure", async ({ id, call, text }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const error = vi.spyOn(notifyUser, "error").mockImplementation(() => {});
    const bridge = installFakeBridge().fail(call, "no window");
    registerInterfaceCommands();
    expect(await executeCommand(id, commandContext())).toEqual({ success: true });
    expect(bridge.callsOf(call)).toHaveLength(1);
    expect(error).toHaveBeenCalledWith(text);
  });

  it("the close command only asks the shell, which turns it into the quit confirmation", async () => {
    const bridge = installFakeBridge().answer("plugin:window|close", null);
    registerInterfaceCommands();
    await executeCommand("window-close", commandContext());
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:window|close"]);
  });

  it.each([
    { fullscreen: false, alt: false, command: "window-toggle-maximize" },
    { fullscreen: false, alt: true, command: "window-fullscreen" },
    { fullscreen: true, alt: false, command: "window-exit-fullscreen" },
    { fullscreen: true, alt: true, command: "window-exit-fullscreen" },
    { fullscreen: null, alt: false, command: "window-toggle-maximize" },
    { fullscreen: null, alt: true, command: "window-fullscreen" },
  ])("the maximize button in full screen $fullscreen with Alt $alt runs $command", ({ fullscreen, alt, command }) => {
    expect(zoomCommand(fullscreen, alt)).toBe(command);
  });
});
