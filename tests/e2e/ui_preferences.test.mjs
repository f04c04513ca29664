// The preferences dialog and the application menu in the real window: Ctrl+, opens and closes
// the preferences, the menu button's items open them, check for updates and ask to quit, the
// language chosen turns the page right to left with the chrome translated and survives a
// restart, and signing out leads back to the welcome screen. Screenshots of both panels, the
// open menu and two languages.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invoke, makeDirs, startEnvironment } from "./lib/harness.mjs";
import { realClick, recordToasts, shownToasts, writeProjects } from "./ui_support/cloud.mjs";
import { appEnv, quitAndStop, screenshotBothThemes, waitForScreen, waitInPage, writeStoredSession } from "./ui_support/screens.mjs";
import { click, page, until, workbenchEnv, writeFinishedToolchain } from "./ui_support/workbench.mjs";
import { pressInApp } from "./ui_support/x11_input.mjs";
import { SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";

// A choice made the way the list box reports one.
const choose = (session, id, value) =>
  page(session, (sel, v) => {
    const el = document.querySelector(`[data-testid="${sel}"]`);
    el.value = v;
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return true;
  }, id, value);

const dialogShown = (session) => page(session, () => document.querySelector('[data-dialog="preferences"]') !== null);
const documentLanguage = (session) =>
  page(session, () => ({ lang: document.documentElement.lang, dir: document.documentElement.dir }));
const savedLanguage = async (session) => {
  const r = await invoke(session, "load_preferences");
  assert.ok(r.ok, JSON.stringify(r));
  return r.value.language;
};

async function openPreferences(session, panel) {
  await click(session, '[data-testid="open-settings"]');
  await waitInPage(session, () => document.querySelector('[data-dialog="preferences"]'));
  await click(session, `[data-testid="preferences-panel-${panel}"]`);
}

const escape = (session) =>
  session.performActions([{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }]);

async function closePreferences(session) {
  await escape(session);
  await until("the preferences to close", async () => !(await dialogShown(session)));
}

async function closeMenu(session) {
  // Escape closes the submenu, then the menu.
  for (;;) {
    if (!(await page(session, () => document.querySelector('[data-testid="app-menu-content"]')))) return;
    await escape(session);
    await until("a menu level to close", () => page(session, () => !document.querySelector('[data-menu-item]') || !document.querySelector('[data-testid="app-menu-content"]')));
  }
}

describe("preferences", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env, app, dirs;
  const launch = async () => {
    app = await env.launch({ env: appEnv(workbenchEnv()), dirs, keepDirs: true });
    await waitForScreen(app.session, "main");
    await waitInPage(app.session, () => document.querySelector("[data-project-id]"));
  };
  before(async () => {
    env = await startEnvironment();
    dirs = makeDirs();
    writeStoredSession(dirs);
    writeFinishedToolchain(dirs);
    writeProjects(dirs, [{ id: "p1", name: "Recipe Box", slug: "recipe-box" }]);
    await launch();
  });
  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
  });

  it("Ctrl+, opens the preferences and a second Ctrl+, closes them", async () => {
    const { session } = app;
    assert.equal(await dialogShown(session), false);
    await pressInApp(env, dirs, "ctrl+comma");
    await until("the preferences to open", () => dialogShown(session));
    await pressInApp(env, dirs, "ctrl+comma");
    await until("the preferences to close", async () => !(await dialogShown(session)));
  });

  it("the menu button opens the menu; its items open the preferences, check for updates and ask to quit", async () => {
    const { session } = app;
    const openSubmenu = async (id) => {
      await realClick(session, '[data-testid="app-menu"]');
      await waitInPage(session, () => document.querySelector('[data-testid="app-menu-content"]'));
      await realClick(session, `[data-submenu="${id}"]`);
      await waitInPage(session, () => document.querySelector('[data-menu-item]'));
    };
    const menuTexts = () => page(session, () => [...document.querySelectorAll("[data-menu-item]")].map((e) => e.textContent));

    await openSubmenu("application");
    assert.deepEqual(await menuTexts(), ["About zorvik", "Check for Updates...", "Preferences...Ctrl+,", "Quit zorvikCtrl+Q"]);
    await screenshotBothThemes(session, "app-menu-open");
    await realClick(session, '[data-menu-item="preferences"]');
    await until("the preferences to open from the menu", () => dialogShown(session));
    await closePreferences(session);

    await recordToasts(session);
    await openSubmenu("application");
    await realClick(session, '[data-menu-item="check-updates"]');
    await until("the update notice", async () => (await shownToasts(session)).length > 0);
    assert.deepEqual(await shownToasts(session), ["Update Check Failed: Could not check for updates"]);
    await screenshotBothThemes(session, "notice-error");

    await openSubmenu("view");
    assert.deepEqual(await menuTexts(), ["Toggle Left SidebarCtrl+1", "Toggle Right SidebarCtrl+2", "Toggle Full ScreenF11"]);
    await realClick(session, '[data-menu-item="toggle-left-sidebar"]');
    await until("the left panel to hide", async () => !(await page(session, () => document.querySelector('[data-testid="left-panel"]'))));
    await pressInApp(env, dirs, "ctrl+1");
    await until("the left panel to return", () => page(session, () => document.querySelector('[data-testid="left-panel"]') !== null));

    await openSubmenu("application");
    await realClick(session, '[data-menu-item="quit"]');
    await waitInPage(session, () => document.querySelector('[data-dialog="quit"]'));
    await realClick(session, '[data-dialog="quit"] button', "Cancel");
    await until("the quit confirmation to close", async () => !(await page(session, () => document.querySelector('[data-dialog="quit"]'))));
    await pressInApp(env, dirs, "ctrl+q");
    await waitInPage(session, () => document.querySelector('[data-dialog="quit"]'));
    await realClick(session, '[data-dialog="quit"] button', "Cancel");
    await until("the quit confirmation to close", async () => !(await page(session, () => document.querySelector('[data-dialog="quit"]'))));
  });

  it("Arabic turns the page right to left with the chrome translated, and stays after a restart", async () => {
    let { session } = app;
    await openPreferences(session, "general");
    assert.equal(await page(session, () => document.querySelector('[data-testid="account-email"]').textContent), "ada@example.com");
    await screenshotBothThemes(session, "preferences-general");
    await click(session, '[data-testid="preferences-panel-appearance"]');
    await screenshotBothThemes(session, "preferences-appearance");

    await choose(session, "preferences-language", "ar");
    await until("the page to turn right to left", async () => (await documentLanguage(session)).dir === "rtl");
    assert.deepEqual(await documentLanguage(session), { lang: "ar", dir: "rtl" });
    assert.equal(await page(session, () => document.querySelector('[data-testid="preferences-shown-panel"]').textContent), "المظهر");
    await until("Arabic to be saved", async () => (await savedLanguage(session)) === "ar");
    await screenshotBothThemes(session, "preferences-arabic");
    await closePreferences(session);
    assert.equal(await page(session, () => document.querySelector('[data-testid="open-settings"]').getAttribute("aria-label")), "الإعدادات");
    await screenshotBothThemes(session, "workbench-arabic");

    await quitAndStop(app);
    await launch();
    session = app.session;
    await until("Arabic after the restart", async () => (await documentLanguage(session)).lang === "ar");
    assert.deepEqual(await documentLanguage(session), { lang: "ar", dir: "rtl" });
    // The projects panel is at the start of the row, on the right of a right-to-left window.
    assert.equal(await page(session, () => document.querySelector('[data-testid="toggle-left-sidebar"]').getAttribute("aria-label")), "إخفاء الشريط الجانبي الأيمن");

    await pressInApp(env, dirs, "ctrl+q");
    await waitInPage(session, () => document.querySelector('[data-dialog="quit"]'));
    assert.equal(await page(session, () => document.querySelector('[data-dialog="quit"] h2').textContent), "إنهاء التطبيق؟");
    await screenshotBothThemes(session, "quit-arabic");
    await realClick(session, '[data-dialog="quit"] button', "إلغاء");
    await until("the quit confirmation to close", async () => !(await page(session, () => document.querySelector('[data-dialog="quit"]'))));

    await realClick(session, '[data-testid="app-menu"]');
    await realClick(session, '[data-submenu="application"]');
    await waitInPage(session, () => document.querySelector('[data-menu-item="about"]'));
    assert.equal(await page(session, () => document.querySelector('[data-menu-item="about"]').textContent), "حول zorvik");
    await screenshotBothThemes(session, "app-menu-arabic");
    await closeMenu(session);

    await openPreferences(session, "appearance");
    await choose(session, "preferences-language", "vi");
    await until("Vietnamese, left to right", async () => {
      const d = await documentLanguage(session);
      return d.lang === "vi" && d.dir === "ltr";
    });
    await until("Vietnamese to be saved", async () => (await savedLanguage(session)) === "vi");
    await closePreferences(session);
    await screenshotBothThemes(session, "workbench-vietnamese");
  });

  it("signing out closes the preferences and shows the welcome screen", async () => {
    const { session } = app;
    await openPreferences(session, "general");
    await click(session, '[data-testid="sign-out"]');
    await waitForScreen(session, "welcome");
    assert.equal(await dialogShown(session), false);
  });
});
