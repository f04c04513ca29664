import { screen, waitFor } from "@testing-library/react";
import fs from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { menuModel } from "../../actions/app-menu";
import { sideInDirection } from "../../lib/onboarding";
import { i18n } from "../../lib/texts";
import { SESSION } from "../../test/fake-bridge";
import { installFakeCore, project } from "../../test/projects";
import { renderApp, shownScreen } from "../../test/render";

vi.mock("@xterm/xterm", () => import("../../test/fake-xterm"));
vi.mock("@xterm/addon-fit", () => import("../../test/fake-xterm"));
vi.mock("@xterm/addon-web-links", () => import("../../test/fake-xterm"));

afterEach(async () => {
  await i18n.changeLanguage("en");
});

async function showWorkbench(language: string) {
  installFakeCore([project("a")], { language })
    .answer("check_setup", true)
    .answer("auth_get_session", SESSION)
    .answer("update_tools", null)
    .answer("cleanup_orphan_projects", [])
    .answer("cleanup_old_recovery_files", 0)
    .answer("list_workspaces", []);
  const { container } = renderApp();
  await waitFor(() => expect(shownScreen(container)).toBe("main"));
  await waitFor(() => expect(document.documentElement.lang).toBe(language));
  await waitFor(() => expect(container.querySelector('[data-project-id="a"]')).not.toBeNull());
  return container;
}

const toggle = (id: string) => {
  const button = screen.getByTestId(id);
  return { side: button.dataset.side, label: button.getAttribute("aria-label"), icon: button.querySelector("svg")?.classList[1] };
};

describe("the workbench in each direction", () => {
  it.each([
    {
      language: "en",
      dir: "ltr",
      start: { side: "left", label: "Hide Left Sidebar", icon: "lucide-panel-left-close" },
      end: { side: "right", label: "Hide Right Sidebar", icon: "lucide-panel-right-close" },
      view: ["Toggle Left Sidebar", "Toggle Right Sidebar", "Toggle Full Screen"],
      windowButtons: ["Minimize window", "Maximize window", "Close window"],
    },
    {
      language: "ar",
      dir: "rtl",
      start: { side: "right", label: "إخفاء الشريط الجانبي الأيمن", icon: "lucide-panel-right-close" },
      end: { side: "left", label: "إخفاء الشريط الجانبي الأيسر", icon: "lucide-panel-left-close" },
      view: ["إظهار/إخفاء الشريط الجانبي الأيمن", "إظهار/إخفاء الشريط الجانبي الأيسر", "تبديل ملء الشاشة"],
      windowButtons: ["تصغير النافذة", "تكبير النافذة", "إغلاق النافذة"],
    },
    {
      language: "fr",
      dir: "ltr",
      start: { side: "left", label: "Masquer le panneau gauche", icon: "lucide-panel-left-close" },
      end: { side: "right", label: "Masquer le panneau droit", icon: "lucide-panel-right-close" },
      view: null,
      windowButtons: ["Réduire la fenêtre", "Agrandir la fenêtre", "Fermer la fenêtre"],
    },
  ])("$language ($dir): toggles, View items and window buttons name the side each panel is on", async (c) => {
    const container = await showWorkbench(c.language);
    expect(document.documentElement.dir).toBe(c.dir);
    expect(toggle("toggle-left-sidebar")).toEqual(c.start);
    expect(toggle("toggle-right-sidebar")).toEqual(c.end);
    if (c.view) {
      const view = menuModel().find((s) => s.id === "view")!;
      expect(view.items.map((e) => (e.kind === "separator" ? "-" : e.text))).toEqual(c.view);
    }
    const buttons = [...screen.getByTestId("window-buttons").querySelectorAll("button")];
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual(c.windowButtons);
    // The panels' borders face the centre: the start panel's at its end, the end panel's at its start.
    expect(screen.getByTestId("left-panel").className).toMatch(/\bborder-e\b/);
    expect(screen.getByTestId("right-panel").className).toMatch(/\bborder-s\b/);
    // The scroll areas take the page's direction instead of forcing left to right.
    const scrollAreas = [...container.querySelectorAll("[data-radix-scroll-area-viewport]")].map((v) => v.parentElement!.getAttribute("dir"));
    expect(scrollAreas.length).toBeGreaterThan(0);
    expect(new Set(scrollAreas)).toEqual(new Set([c.dir]));
  });
});

describe("the guide's popover sides", () => {
  it.each([
    ["right", "ltr", "right"],
    ["left", "ltr", "left"],
    ["right", "rtl", "left"],
    ["left", "rtl", "right"],
    ["bottom", "rtl", "bottom"],
  ] as const)("%s in %s is %s", (side, dir, expected) => {
    expect(sideInDirection(side, dir)).toBe(expected);
  });
});

describe("the sources", () => {
  // Physical sides break right to left; only centring (left-1/2 with its translate) is symmetric.
  const PHYSICAL =
    /(?<![\w-])-?(?:[mp][lr]|left|right|rounded-[lr]|rounded-[tb][lr]|border-[lr]|scroll-[mp][lr])-(?!1\/2\b)[\w[.\]/-]+|(?<![\w-])(?:text-left|text-right|border-[lr]|float-left|float-right)(?![\w-])/g;

  function sources(dir: string): string[] {
    return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
      const file = path.join(dir, e.name);
      if (e.isDirectory()) return sources(file);
      return /\.tsx$/.test(e.name) && !/\.test\.tsx$/.test(e.name) ? [file] : [];
    });
  }

  it("use logical sides (start and end) in their classes", () => {
    const root = path.resolve(__dirname, "..");
    const found = sources(root).flatMap((file) => {
      const text = fs.readFileSync(file, "utf8");
      const classes = [...text.matchAll(/className=(?:"([^"]*)"|\{[^}]*?"([^"]*)")/g)].map((m) => m[1] ?? m[2] ?? "");
      const strings = [...text.matchAll(/"([^"\n]*)"/g)].map((m) => m[1]!).filter((s) => /\b(?:flex|px-|py-|rounded|absolute|text-|border)/.test(s));
      return [...new Set([...classes, ...strings])].flatMap((s) => [...s.matchAll(PHYSICAL)].map((m) => `${path.relative(root, file)}: ${m[0]}`));
    });
    expect(found).toEqual([]);
  });
});
