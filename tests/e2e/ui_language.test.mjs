// The chrome in Arabic in the real window, and text that stays legible: the window buttons and
// the menu's Edit items speak Arabic; the guide's English step keeps its full stop at its end;
// a project named with a right-to-left override leaves the rest of the delete dialog's sentence
// in order; a very long user name and project name are cut with an ellipsis and their full text
// as a tooltip; a notice carrying a very long line stays inside the window. Screenshots of the
// long-name and long-notice cases in both themes (each also checked for contrast).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeDirs, startEnvironment } from "./lib/harness.mjs";
import { realClick, recordToasts, writeProjects } from "./ui_support/cloud.mjs";
import { contrastFindings } from "./ui_support/contrast.mjs";
import { appEnv, quitAndStop, screenshotBothThemes, sessionFor, USER, waitForScreen, waitInPage, writeStoredSession } from "./ui_support/screens.mjs";
import { page, until, workbenchEnv, writeFinishedToolchain } from "./ui_support/workbench.mjs";
import { pressInApp } from "./ui_support/x11_input.mjs";
import { SUITE_TIMEOUT_MS } from "./lib/fixtures.mjs";

const LONG_USER = `Ada ${"Lovelace".repeat(375)}`;
const OVERRIDE_NAME = "Shop \u202Egnp.exe";
const LONG_PROJECT = `Warehouse${"x".repeat(3991)}`;

const escape = (session) =>
  session.performActions([{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }]);

/**
 * Where, from the left, each of `words` starts in the rendered text of `selector`: the first
 * occurrence of each word in the element's text nodes, measured by a range over it.
 */
const wordPositions = (session, selector, words) =>
  page(session, (sel, list) => {
    const root = document.querySelector(sel);
    if (!root) throw new Error(`nothing matches ${sel}`);
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
    return list.map((word) => {
      for (const node of nodes) {
        const at = node.textContent.indexOf(word);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + word.length);
        const rects = [...range.getClientRects()];
        return { word, left: Math.round(rects[0].left), right: Math.round(rects.at(-1).right), top: Math.round(rects[0].top) };
      }
      throw new Error(`no "${word}" in ${sel}`);
    });
  }, selector, words);

describe("chrome in Arabic, and legible text", { timeout: SUITE_TIMEOUT_MS }, () => {
  let env, app, dirs;
  before(async () => {
    env = await startEnvironment();
    dirs = makeDirs();
    writeStoredSession(dirs, sessionFor("stored-token", { ...USER, name: LONG_USER }));
    fs.mkdirSync(dirs.appData, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(dirs.appData, "preferences.json"), JSON.stringify({ theme: "system", language: "ar" }, null, 2), { mode: 0o600 });
    writeFinishedToolchain(dirs, { onboarded: false });
    writeProjects(dirs, [
      { id: "p1", name: "Recipe Box", slug: "recipe-box" },
      { id: "p2", name: OVERRIDE_NAME, slug: "shop-gnp-exe" },
      { id: "p3", name: LONG_PROJECT, slug: "warehouse" },
    ]);
    // The long-named project's directory is gone (and its template current, so nothing makes
    // it again): starting its server fails with a notice that carries the whole name.
    fs.rmSync(path.join(dirs.appData, "projects", "warehouse"), { recursive: true, force: true });
    const store = path.join(dirs.appData, "projects.json");
    const records = JSON.parse(fs.readFileSync(store, "utf8"));
    for (const p of records.projects) if (p.id === "p3") p.template_version = 3;
    fs.writeFileSync(store, JSON.stringify(records, null, 2));
    app = await env.launch({ env: appEnv(workbenchEnv()), dirs });
    await waitForScreen(app.session, "main");
    await waitInPage(app.session, () => document.querySelector("[data-project-id]"));
  });
  after(async () => {
    if (app) await quitAndStop(app);
    await env?.stop();
  });

  it("the contrast check finds text too faint for its background", async () => {
    const { session } = app;
    await page(session, () => {
      const probe = document.createElement("p");
      probe.id = "contrast-probe";
      probe.textContent = "faint";
      probe.style.cssText = "position:fixed;top:40%;left:40%;z-index:99999;margin:0;font-size:14px;color:#8a8a8a;background:#aaaaaa";
      document.body.append(probe);
      return true;
    });
    try {
      const found = (await contrastFindings(session)).filter((f) => f.text === "faint");
      assert.deepEqual(found, [{ text: "faint", ratio: 1.49, need: 4.5, fg: "#8a8a8a", bg: "#aaaaaa" }]);
    } finally {
      await page(session, () => document.getElementById("contrast-probe").remove() ?? true);
    }
  });

  it("the guide's English step text is laid out left to right, its full stop at the end", async () => {
    const { session } = app;
    assert.deepEqual(await page(session, () => ({ lang: document.documentElement.lang, dir: document.documentElement.dir })), { lang: "ar", dir: "rtl" });
    await waitInPage(session, () => document.querySelector('[data-testid="onboarding-popover"]'), 20000);
    const [build] = await wordPositions(session, '[data-testid="onboarding-popover"] p', ["build"]);
    const stop = await page(session, () => {
      const p = document.querySelector('[data-testid="onboarding-popover"] p');
      const node = [...p.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.endsWith("."));
      const range = document.createRange();
      range.setStart(node, node.textContent.length - 1);
      range.setEnd(node, node.textContent.length);
      const r = range.getBoundingClientRect();
      return { left: Math.round(r.left), top: Math.round(r.top), direction: getComputedStyle(p).direction };
    });
    assert.equal(stop.direction, "ltr");
    assert.equal(stop.top, build.top, "the full stop is on the line of the last word");
    assert.ok(stop.left >= build.right - 1, `the full stop (${stop.left}) follows "build" (${build.right})`);
    await escape(session);
    await until("the guide to end", () => page(session, () => !document.querySelector('[data-testid="onboarding-popover"]')));
  });

  it("the window buttons and the menu's Edit items are Arabic", async () => {
    const { session } = app;
    const names = await page(session, () => [...document.querySelectorAll('[data-testid="window-buttons"] button')].map((b) => b.getAttribute("aria-label")));
    assert.equal(names.length, 3);
    assert.equal(names[0], "تصغير النافذة");
    assert.ok(["تكبير النافذة", "استعادة حجم النافذة"].includes(names[1]), names[1]);
    assert.equal(names[2], "إغلاق النافذة");

    await realClick(session, '[data-testid="app-menu"]');
    await waitInPage(session, () => document.querySelector('[data-testid="app-menu-content"]'));
    assert.equal(await page(session, () => document.querySelector('[data-submenu="edit"]').textContent), "تحرير");
    await realClick(session, '[data-submenu="edit"]');
    await waitInPage(session, () => document.querySelector('[data-menu-item="Undo"]'));
    const items = await page(session, () => [...document.querySelectorAll("[data-menu-item]")].map((e) => e.querySelector("span").textContent));
    assert.deepEqual(items, ["تراجع", "إعادة", "قص", "نسخ", "لصق", "تحديد الكل"]);
    // Each shortcut sits at the item's end (its left), as far in as the label is from its start.
    const insets = await page(session, () => [...document.querySelectorAll("[data-menu-item]")].filter((e) => e.children.length === 2).map((e) => {
      const [label, shortcut] = [...e.children].map((c) => c.getBoundingClientRect());
      const item = e.getBoundingClientRect();
      return { start: Math.round(item.right - label.right), end: Math.round(shortcut.left - item.left) };
    }));
    assert.ok(insets.length > 0);
    for (const inset of insets) assert.ok(Math.abs(inset.start - inset.end) <= 1, `shortcut insets ${JSON.stringify(insets)}`);
    for (let i = 0; i < 3 && (await page(session, () => document.querySelector('[data-testid="app-menu-content"]') !== null)); i++) await escape(session);
    await until("the menu to close", () => page(session, () => !document.querySelector('[data-testid="app-menu-content"]')));
  });

  it("a right-to-left override in a project's name leaves the rest of the delete sentence in order", async () => {
    const { session } = app;
    await realClick(session, '[data-project-id="p2"] button[aria-label="Delete project"]');
    await waitInPage(session, () => document.querySelector('[data-dialog="delete-project"]'));
    await screenshotBothThemes(session, "delete-dialog-override");
    const description = '[data-dialog="delete-project"] p';
    const words = await wordPositions(session, description, ["delete", "Shop", "and", "all", "its", "files", "action", "cannot", "undone"]);
    // Read left to right, line by line: each word starts after the one before it on its line.
    for (let i = 1; i < words.length; i++) {
      const [a, b] = [words[i - 1], words[i]];
      assert.ok(a.top < b.top || (a.top === b.top && a.right <= b.left), `"${a.word}" comes before "${b.word}": ${JSON.stringify(words)}`);
    }
    await realClick(session, '[data-dialog="delete-project"] button', "Cancel");
    await until("the dialog to close", () => page(session, () => !document.querySelector('[data-dialog="delete-project"]')));
  });

  it("a very long user name and project name are cut with an ellipsis, the full text as a tooltip", async () => {
    const { session } = app;
    const cut = (selector) =>
      page(session, (sel) => {
        const el = document.querySelector(sel);
        const s = getComputedStyle(el);
        return { title: el.getAttribute("title"), overflow: s.textOverflow, cut: el.scrollWidth > el.clientWidth, width: el.getBoundingClientRect().width };
      }, selector);
    const row = await cut('[data-project-id="p3"] button span[title]');
    assert.deepEqual({ ...row, width: undefined }, { title: LONG_PROJECT, overflow: "ellipsis", cut: true, width: undefined });
    assert.ok(row.width < 400, `the row's name is ${row.width} px wide`);
    // A left-to-right name still lines up with the agent's name under it, on the right.
    const ends = await page(session, () => [...document.querySelectorAll('[data-project-id="p1"] > button span')].map((span) => {
      const range = document.createRange();
      range.selectNodeContents(span);
      return Math.round(range.getBoundingClientRect().right);
    }));
    assert.equal(ends.length, 2);
    assert.ok(Math.abs(ends[0] - ends[1]) <= 1, `the name and the agent end at ${ends}`);
    await screenshotBothThemes(session, "long-name-sidebar");

    await pressInApp(env, dirs, "ctrl+comma");
    await waitInPage(session, () => document.querySelector('[data-dialog="preferences"] [data-testid="account-name"]'));
    const name = await cut('[data-testid="account-name"]');
    assert.equal(name.title, LONG_USER);
    assert.equal(name.overflow, "ellipsis");
    assert.equal(name.cut, true);
    const fits = await page(session, () => {
      const dialog = document.querySelector('[data-dialog="preferences"]').getBoundingClientRect();
      const header = document.querySelector('[data-testid="preferences-shown-panel"]').parentElement.getBoundingClientRect();
      return { dialog: dialog.right <= innerWidth && dialog.left >= 0, header: header.width <= dialog.width };
    });
    assert.deepEqual(fits, { dialog: true, header: true });
    assert.ok(name.width < 1000, `the account name is ${name.width} px wide`);
    await screenshotBothThemes(session, "long-name-preferences");
    await escape(session);
    await until("the preferences to close", () => page(session, () => !document.querySelector('[data-dialog="preferences"]')));
  });

  it("a notice carrying a very long line wraps and scrolls inside the window", async () => {
    const { session } = app;
    await recordToasts(session);
    await realClick(session, '[data-project-id="p3"] > button');
    // Measured once it has slid in.
    await waitInPage(session, () => [...document.querySelectorAll("[data-sonner-toast]")].some((t) =>
      t.textContent.includes("Warehouse") && t.dataset.mounted === "true" && t.getAnimations().length === 0), 20000);
    // Held under the pointer, the notice waits for the screenshots.
    const at = await page(session, () => {
      const r = document.querySelector("[data-sonner-toast]").getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 10) };
    });
    await session.performActions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", x: at.x, y: at.y, duration: 0 }] }]);
    const box = await page(session, () => {
      const toast = [...document.querySelectorAll("[data-sonner-toast]")].find((t) => t.textContent.includes("Warehouse"));
      const r = toast.getBoundingClientRect();
      const content = toast.querySelector("[data-content]");
      return {
        top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height,
        scrolls: content.scrollHeight > content.clientHeight,
        window: { width: innerWidth, height: innerHeight },
      };
    });
    assert.ok(box.top >= 0 && box.bottom <= box.window.height, JSON.stringify(box));
    assert.ok(box.left >= 0 && box.right <= box.window.width, JSON.stringify(box));
    assert.ok(box.height <= box.window.height / 2, `the notice is ${box.height} px tall in a ${box.window.height} px window`);
    assert.equal(box.scrolls, true);
    await screenshotBothThemes(session, "long-notice");
  });

  it("the agent menu's check mark stays clear of the agent's mark in right to left", async () => {
    const { session } = app;
    await realClick(session, '[data-onboarding="agent-selector"]');
    await waitInPage(session, () => document.querySelector('[role="menuitemradio"][data-state="checked"]'));
    const item = await page(session, () => {
      const checked = document.querySelector('[role="menuitemradio"][data-state="checked"]');
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right };
      };
      const [mark, check] = [...checked.querySelectorAll("svg")];
      return { dir: getComputedStyle(checked).direction, mark: box(mark), check: box(check) };
    });
    assert.equal(item.dir, "rtl");
    assert.ok(item.check.right <= item.mark.left, `the check (${JSON.stringify(item.check)}) sits at the end, apart from the mark (${JSON.stringify(item.mark)})`);
    await screenshotBothThemes(session, "agent-menu-arabic");
    await escape(session);
  });
});
