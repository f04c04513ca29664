import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useUiStore } from "../stores/ui-store";
import { installFakeBridge, Rejection, type FakeBridge } from "../test/fake-bridge";
import { shownToasts, toastTexts } from "../test/toasts";
import { buildAppMenu, NOT_ON_LINUX, resetAppMenu, runMenuAction, type Submenu } from "./app-menu";
import { registerInterfaceCommands } from "./interface-commands";
import { applyStartLanguage } from "../lib/language";
import { i18n } from "../lib/texts";

vi.mock("sonner", async () => (await import("../test/toasts")).sonnerMock);

let bridge: FakeBridge;
beforeEach(() => {
  shownToasts.length = 0;
  bridge = installFakeBridge();
  let rid = 0;
  bridge.on("plugin:menu|new", () => ({ rid: ++rid })).answer("plugin:menu|set_as_app_menu", null);
});
afterEach(async () => {
  resetAppMenu();
  await i18n.changeLanguage("en");
});

const builtMenus = () => bridge.calls.filter((c) => c.cmd === "plugin:menu|new").map((c) => c.args.items as Submenu[]);
const texts = (menu: Submenu[]) => menu.map((s) => [s.text, s.items.map((e) => (e.kind === "separator" ? "-" : e.text))]);
const until = async (check: () => boolean) => {
  for (let i = 0; i < 50 && !check(); i++) await new Promise((r) => setTimeout(r, 0));
  expect(check()).toBe(true);
};

describe("the application menu", () => {
  it("is handed to the menu facility and installed, with every item of the menu bar", async () => {
    await buildAppMenu();
    expect(texts(builtMenus()[0]!)).toEqual([
      ["zorvik", ["About zorvik", "-", "Check for Updates...", "-", "Preferences...", "-", "Hide zorvik", "Hide Others", "Show All", "-", "Quit zorvik"]],
      ["Edit", ["Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"]],
      ["View", ["Toggle Left Sidebar", "Toggle Right Sidebar", "Toggle Full Screen"]],
    ]);
    expect(bridge.calls.find((c) => c.cmd === "plugin:menu|set_as_app_menu")?.args).toEqual({ rid: 1 });
    const accelerators = builtMenus()[0]!.flatMap((s) => s.items.flatMap((e) => (e.kind === "item" && e.accelerator ? [e.accelerator] : [])));
    expect(accelerators).toEqual(["CmdOrCtrl+,", "CmdOrCtrl+Q", "CmdOrCtrl+1", "CmdOrCtrl+2", "F11"]);
    expect([...NOT_ON_LINUX].sort()).toEqual(["Hide", "HideOthers", "ShowAll"]);
  });

  it("is built again in the new language, its Edit items too, and the page direction follows", async () => {
    bridge.os = { platform: "linux", locale: "en-US" };
    await applyStartLanguage("ar");
    await buildAppMenu();
    expect(builtMenus()[0]![0]!.items[0]).toMatchObject({ text: "حول zorvik" });
    expect(texts(builtMenus()[0]!)[1]).toEqual(["تحرير", ["تراجع", "إعادة", "-", "قص", "نسخ", "لصق", "تحديد الكل"]]);
    await applyStartLanguage("fr");
    await until(() => builtMenus().length === 2);
    const french = builtMenus()[1]!;
    expect(french.map((s) => s.text)).toEqual(["zorvik", "Édition", "Affichage"]);
    expect(french[0]!.items[0]).toMatchObject({ text: "À propos de zorvik" });
    expect(document.documentElement.dir).toBe("ltr");
    await until(() => bridge.calls.filter((c) => c.cmd === "plugin:menu|set_as_app_menu").length === 2);
  });

  it("a failed first build is passed on; a failed rebuild keeps the menu there is", async () => {
    bridge.fail("plugin:menu|new", "menus unavailable");
    await expect(buildAppMenu()).rejects.toBe("menus unavailable");
    bridge.on("plugin:menu|new", () => ({ rid: 7 }));
    await buildAppMenu();
    bridge.fail("plugin:menu|new", "menus unavailable");
    await applyStartLanguage("vi");
    await until(() => builtMenus().length === 3);
    expect(bridge.calls.filter((c) => c.cmd === "plugin:menu|set_as_app_menu")).toHaveLength(1);
  });
});

describe("menu actions", () => {
  it.each([
    { name: "the inactive updater", answer: new Rejection("the updater is inactive"), kind: "error", text: "Update Check Failed: Could not check for updates" },
    { name: "no update", answer: null, kind: "success", text: "Up to Date: You are running the latest version" },
    { name: "an update", answer: { version: "0.2.0", rid: 3 }, kind: "info", text: "Update Available: Version 0.2.0 is available" },
  ])("Check for Updates with $name shows one notice and downloads nothing", async ({ answer, kind, text }) => {
    bridge.on("plugin:updater|check", () => answer);
    await runMenuAction("check-updates");
    expect(shownToasts.map((t) => [t.kind, t.text])).toEqual([[kind, text]]);
    expect(bridge.calls.map((c) => c.cmd)).not.toContain("plugin:updater|download_and_install");
  });

  it("Preferences opens the dialog without toggling, and the View items toggle the panels", async () => {
    await runMenuAction("preferences");
    await runMenuAction("preferences");
    expect(useUiStore.getState().preferencesOpen).toBe(true);
    await runMenuAction("toggle-left-sidebar");
    await runMenuAction("toggle-right-sidebar");
    await runMenuAction("toggle-right-sidebar");
    expect(useUiStore.getState()).toMatchObject({ leftSidebarVisible: false, rightSidebarVisible: true });
  });

  it.each([
    { fullscreen: false, value: true },
    { fullscreen: true, value: false },
  ])("Toggle Full Screen in full screen $fullscreen sets it to $value", async ({ fullscreen, value }) => {
    registerInterfaceCommands();
    bridge.answer("plugin:window|is_fullscreen", fullscreen).answer("plugin:window|set_fullscreen", null);
    await runMenuAction("toggle-fullscreen");
    expect(bridge.callsOf("plugin:window|set_fullscreen").map((c) => c.args)).toEqual([{ value }]);
  });

  it("Quit asks the shell to close the window, which asks for confirmation, and never quits itself", async () => {
    bridge.answer("plugin:window|close", null);
    await runMenuAction("quit");
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:window|close"]);
    bridge.fail("plugin:window|close", "no window");
    await expect(runMenuAction("quit")).resolves.toBeUndefined();
    expect(toastTexts()).toEqual([]);
  });
});
