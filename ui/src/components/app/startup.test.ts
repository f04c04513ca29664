import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, Rejection, SESSION } from "../../test/fake-bridge";
import { useSetupStore } from "../../stores/setup-store";
import { resetAppMenu, type Submenu } from "../../actions/app-menu";
import { i18n } from "../../lib/texts";
import { checkForUpdate, firstScreenChosen, startUp, UPDATE_CHECK_DELAY_MS } from "./startup";

describe("update check", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    { name: "a failed check", check: new Rejection("updater inactive"), answers: [], calls: [], prompts: 0, alert: null },
    { name: "no update", check: null, answers: [], calls: [], prompts: 0, alert: null },
    { name: "a declined update", check: { version: "2.0.0", rid: 7 }, answers: [false], calls: [], prompts: 1, alert: null },
    {
      name: "a failed install",
      check: { version: "2.0.0", rid: 7 },
      answers: [true],
      install: new Rejection(new Error("disk full")),
      calls: ["plugin:updater|download_and_install"],
      prompts: 1,
      alert: "Update failed: There was a problem with the automatic download.\n\ndisk full",
    },
    {
      name: "an installed update with a restart",
      check: { version: "2.0.0", rid: 7 },
      answers: [true, true],
      calls: ["plugin:updater|download_and_install", "plugin:process|restart"],
      prompts: 2,
      alert: null,
    },
  ])("after $name", async ({ check, answers, install, calls, prompts, alert }) => {
    const bridge = installFakeBridge()
      .on("plugin:updater|check", () => check)
      .on("plugin:updater|download_and_install", () => install ?? null)
      .answer("plugin:process|restart", null);
    const confirm = vi.spyOn(window, "confirm");
    for (const a of answers) confirm.mockReturnValueOnce(a);
    const alertSpy = vi.spyOn(window, "alert").mockImplementation(() => {});
    await checkForUpdate();
    expect(confirm).toHaveBeenCalledTimes(prompts);
    if (prompts > 0) {
      expect(confirm.mock.calls[0]![0]).toBe("Update available: 2.0.0\n\nWould you like to install this update now?");
    }
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c !== "plugin:updater|check")).toEqual(calls);
    if (calls.length) expect(bridge.callsOf("plugin:updater|download_and_install")[0]!.args).toEqual({ rid: 7 });
    expect(alertSpy.mock.calls[0]?.[0] ?? null).toBe(alert);
  });

  it("asks the updater 5 s after start, and not at all when stopped before", async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge().fail("plugin:updater|check", "inactive");
    const stop = startUp({ onSetupStatus: () => {} });
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS - 1);
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
    stop();

    const early = startUp({ onSetupStatus: () => {} });
    early();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS * 2);
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
  });
});

describe("deploy events", () => {
  it("are listened for from the start until the interface goes away", async () => {
    const bridge = installFakeBridge();
    const stop = startUp({ onSetupStatus: () => {} });
    await vi.waitFor(() => expect(bridge.listenerCount("deploy-status")).toBe(1));
    expect(bridge.listenerCount("deploy-log")).toBe(1);
    stop();
    await vi.waitFor(() =>
      expect([bridge.listenerCount("deploy-log"), bridge.listenerCount("deploy-status")]).toEqual([0, 0]),
    );
  });
});

describe("language and menu at start", () => {
  afterEach(async () => {
    resetAppMenu();
    await i18n.changeLanguage("en");
  });

  it.each([
    { name: "the saved language", prefs: () => ({ theme: "system", language: "ar" }), lang: "ar", dir: "rtl", about: "حول zorvik" },
    { name: "the system's, with none saved", prefs: () => ({ theme: "system", language: null }), lang: "vi", dir: "ltr", about: "Giới thiệu zorvik" },
    { name: "the system's, when the preferences fail", prefs: () => new Rejection("unreadable"), lang: "vi", dir: "ltr", about: "Giới thiệu zorvik" },
  ])("speaks $name and builds the menu in it", async ({ prefs, lang, dir, about }) => {
    const bridge = installFakeBridge();
    bridge.os = { platform: "linux", locale: "vi-VN" };
    bridge.on("load_preferences", prefs).on("plugin:menu|new", () => ({ rid: 1 })).answer("plugin:menu|set_as_app_menu", null);
    const stop = startUp({ onSetupStatus: () => {} });
    await vi.waitFor(() => expect(bridge.callsOf("plugin:menu|set_as_app_menu")).toHaveLength(1));
    expect({ lang: document.documentElement.lang, dir: document.documentElement.dir }).toEqual({ lang, dir });
    const menu = bridge.callsOf("plugin:menu|new")[0]!.args.items as Submenu[];
    expect(menu[0]!.items[0]).toMatchObject({ text: about });
    stop();
  });
});

describe("first screen", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    { name: "both answers are in", hang: null, settled: 10, setupComplete: true },
    { name: "a failed setup check has answered", hang: null, fail: "check_setup", settled: 10, setupComplete: false },
    { name: "the setup check hangs", hang: "check_setup", settled: 500, setupComplete: null },
    { name: "the session load hangs", hang: "auth_get_session", settled: 500, setupComplete: true },
    { name: "both answers are in, but not what it also waits for", hang: null, also: true, settled: 500, setupComplete: true },
  ])("is chosen once $name, else when the wait ends", async ({ hang, fail, also, settled, setupComplete }) => {
    vi.useFakeTimers();
    const bridge = installFakeBridge().answer("check_setup", true).answer("auth_get_session", SESSION);
    if (hang) bridge.hang(hang);
    if (fail) bridge.fail(fail, { type: "IoError", message: "denied" });
    const stop = startUp();
    let chosen = false;
    const pending = also ? [new Promise(() => {}), Promise.reject(new Error("ignored"))] : [Promise.reject(new Error("ignored"))];
    void firstScreenChosen(500, pending).then(() => (chosen = true));
    await vi.advanceTimersByTimeAsync(settled - 1);
    expect(chosen).toBe(settled < 500);
    await vi.advanceTimersByTimeAsync(1);
    expect(chosen).toBe(true);
    expect(useSetupStore.getState().setupComplete).toBe(setupComplete);
    stop();
  });
});
