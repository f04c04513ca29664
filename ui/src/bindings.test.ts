import { describe, expect, it } from "vitest";
import { commands } from "./bindings";
import { BridgeError } from "./transport/bridge";
import { installFakeBridge, Rejection } from "./test/fake-bridge";

describe("command bindings", () => {
  it.each([
    { name: "a result", impl: () => ({ theme: "dark", language: null }), expected: { status: "ok", data: { theme: "dark", language: null } } },
    { name: "null for no result", impl: () => null, expected: { status: "ok", data: null } },
    { name: "a typed error", impl: () => new Rejection({ type: "IoError", message: "disk" }), expected: { status: "error", error: { type: "IoError", message: "disk" } } },
    { name: "a plain-text error", impl: () => new Rejection("Invalid theme"), expected: { status: "error", error: "Invalid theme" } },
  ])("wraps $name", async ({ impl, expected }) => {
    const bridge = installFakeBridge().on("load_preferences", impl);
    await expect(commands.loadPreferences()).resolves.toEqual(expected);
    expect(bridge.calls).toEqual([{ cmd: "load_preferences", args: {} }]);
  });

  it("rethrows faults of the call machinery instead of wrapping them", async () => {
    const bridge = installFakeBridge().on("check_setup", () => {
      throw new TypeError("message handler gone");
    });
    await expect(commands.checkSetup()).rejects.toThrow("message handler gone");
    expect(bridge.callsOf("check_setup")).toHaveLength(1);

    delete window.__ZORVIK__;
    await expect(commands.checkSetup()).rejects.toBeInstanceOf(BridgeError);
  });

  it.each([
    { call: () => commands.sendChatMessage("s1", "hi", "/w", true), cmd: "send_chat_message", args: { sessionId: "s1", message: "hi", workingDir: "/w", isFirstTurn: true } },
    { call: () => commands.createPty("p1", "/p", 24, 80), cmd: "create_pty", args: { projectId: "p1", projectPath: "/p", rows: 24, cols: 80 } },
    { call: () => commands.writePty("t1", "AP8="), cmd: "write_pty", args: { ptyId: "t1", data: "AP8=" } },
    { call: () => commands.exportProject("p1", "/tmp/x.zip"), cmd: "export_project", args: { id: "p1", savePath: "/tmp/x.zip" } },
    { call: () => commands.deployProjectByof("p1", "app"), cmd: "deploy_project_byof", args: { projectId: "p1", appName: "app" } },
    { call: () => commands.sendNativeNotification("Title"), cmd: "send_native_notification", args: { title: "Title", body: null } },
    { call: () => commands.sendNativeNotification("Title", "Body"), cmd: "send_native_notification", args: { title: "Title", body: "Body" } },
    { call: () => commands.listProjects(), cmd: "list_projects", args: {} },
  ])("sends $cmd with its camelCase keys", async ({ call, cmd, args }) => {
    const bridge = installFakeBridge().on(cmd, () => null);
    await call();
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  it("calls quit_app without a wrapper", async () => {
    const bridge = installFakeBridge().answer("quit_app", null);
    await expect(commands.quitApp()).resolves.toBeUndefined();
    expect(bridge.calls).toEqual([{ cmd: "quit_app", args: {} }]);
  });
});
