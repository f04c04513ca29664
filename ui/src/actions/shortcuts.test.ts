import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useUiStore } from "../stores/ui-store";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { flush } from "../test/projects";
import { registerInterfaceCommands } from "./interface-commands";
import { useModalOpen } from "../lib/modal-layer";
import { listenForShortcuts } from "./shortcuts";

const SHORTCUT = "window://shortcut";

describe("the window's shortcuts in the page", () => {
  let bridge: FakeBridge;
  let workbench: boolean;
  const press = async (action: string) => {
    act(() => void bridge.fire(SHORTCUT, action));
    await flush(10);
  };

  beforeEach(async () => {
    bridge = installFakeBridge()
      .answer("plugin:window|close", null)
      .answer("plugin:window|set_fullscreen", null)
      .answer("plugin:window|is_fullscreen", false);
    registerInterfaceCommands();
    workbench = true;
    await listenForShortcuts(() => ({ workbench }));
  });

  it.each([
    { action: "toggle-left", field: "leftSidebarVisible" },
    { action: "toggle-right", field: "rightSidebarVisible" },
    { action: "preferences", field: "preferencesOpen" },
  ] as const)("$action flips $field once per press on the workbench, and nowhere else", async ({ action, field }) => {
    const start = useUiStore.getState()[field];
    await press(action);
    expect(useUiStore.getState()[field]).toBe(!start);
    await press(action);
    expect(useUiStore.getState()[field]).toBe(start);
    workbench = false;
    await press(action);
    expect(useUiStore.getState()[field]).toBe(start);
  });

  it("the panel keys leave the panels as they are under a modal dialog, whose panel may hold it", async () => {
    const start = useUiStore.getState();
    const dialog = renderHook(() => useModalOpen());
    await press("toggle-left");
    await press("toggle-right");
    expect([useUiStore.getState().leftSidebarVisible, useUiStore.getState().rightSidebarVisible]).toEqual([start.leftSidebarVisible, start.rightSidebarVisible]);
    dialog.unmount();
    await press("toggle-left");
    expect(useUiStore.getState().leftSidebarVisible).toBe(!start.leftSidebarVisible);
  });

  it.each([
    { action: "toggle-left", from: "row", to: "agent" },
    { action: "toggle-right", from: "frame", to: "agent" },
    { action: "toggle-left", from: "term", to: "term" },
    { action: "toggle-right", from: "row", to: "row" },
  ])("$action with the focus on $from leaves it on $to", async ({ action, from, to }) => {
    document.body.innerHTML = `
      <div data-region="sidebar"><button id="row">Row</button></div>
      <div data-region="agent"><button id="agent">Claude</button><textarea id="term"></textarea></div>
      <div data-region="preview"><iframe id="frame" title="Preview"></iframe></div>`;
    document.getElementById(from)!.focus();
    await press(action);
    expect(document.activeElement?.id).toBe(to);
    document.body.innerHTML = "";
  });

  it("quit asks the shell to close the window once, on any screen: the close turns into the quit dialog", async () => {
    workbench = false;
    await press("quit");
    expect(bridge.callsOf("plugin:window|close")).toHaveLength(1);
  });

  it.each([
    { fullscreen: false, value: true },
    { fullscreen: true, value: false },
  ])("full screen $fullscreen: F11 sets it to $value", async ({ fullscreen, value }) => {
    bridge.answer("plugin:window|is_fullscreen", fullscreen);
    await press("fullscreen");
    expect(bridge.callsOf("plugin:window|set_fullscreen").map((c) => c.args)).toEqual([{ value }]);
  });

  it("ignores an action it does not know", async () => {
    const before = { ...useUiStore.getState() };
    await press("delete-everything");
    expect(bridge.calls.filter((c) => c.cmd.startsWith("plugin:window|"))).toEqual([]);
    expect(useUiStore.getState().leftSidebarVisible).toBe(before.leftSidebarVisible);
  });
});
