import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../../lib/texts";
import { useAuthStore } from "../../stores/auth-store";
import { useProjectStore } from "../../stores/project-store";
import { useUiStore } from "../../stores/ui-store";
import { Rejection } from "../../test/fake-bridge";
import { installFakeCore, project } from "../../test/projects";
import { renderWithQuery } from "../../test/render";
import { shownToasts, toastTexts } from "../../test/toasts";
import { ThemeProvider } from "../theme/ThemeProvider";
import { PreferencesDialog } from "./PreferencesDialog";

vi.mock("sonner", async () => (await import("../../test/toasts")).sonnerMock);

const user = { id: "u1", name: "Grace Hopper", email: "grace@example.com", image: null };

function show(panel: "general" | "appearance") {
  useUiStore.setState({ preferencesOpen: true });
  renderWithQuery(
    <ThemeProvider>
      <PreferencesDialog />
    </ThemeProvider>,
  );
  fireEvent.click(screen.getByTestId(`preferences-panel-${panel}`));
}

const loaded = () => waitFor(() => expect(screen.getByTestId("appearance-panel").dataset.loaded).toBe("true"));
const choose = (id: string, value: string) => fireEvent.change(screen.getByTestId(id), { target: { value } });

beforeEach(() => {
  shownToasts.length = 0;
});
afterEach(async () => {
  await i18n.changeLanguage("en");
});

describe("the appearance panel", () => {
  it.each([
    { choice: "system", locale: "vi-VN", saved: null, lang: "vi" },
    { choice: "system", locale: "de-DE", saved: null, lang: "en" },
    { choice: "ar", locale: "vi-VN", saved: "ar", lang: "ar" },
  ])("choosing $choice with locale $locale saves $saved and speaks $lang", async ({ choice, locale, saved, lang }) => {
    const core = installFakeCore([], { language: "fr", theme: "dark" });
    core.os = { platform: "linux", locale };
    show("appearance");
    await waitFor(() => expect((screen.getByTestId("preferences-language") as HTMLSelectElement).value).toBe("fr"));
    choose("preferences-language", choice);
    await waitFor(() => expect(core.prefs.language).toBe(saved));
    expect(core.prefs.theme).toBe("dark");
    expect(document.documentElement.getAttribute("lang")).toBe(lang);
    await waitFor(() => expect(toastTexts("success")).toContain(i18n.t("toast.success.preferencesSaved")));
  });

  it("a theme chosen after a project switch keeps the switched project", async () => {
    const core = installFakeCore([project("a"), project("b")], { last_active_project_id: "a" });
    await useProjectStore.getState().loadProjects();
    show("appearance");
    await loaded();
    useProjectStore.getState().setActiveProject("b");
    choose("preferences-theme", "dark");
    await waitFor(() => expect(core.prefs.theme).toBe("dark"));
    expect(core.prefs.last_active_project_id).toBe("b");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });

  it("a failed save shows its notice for each attempt", async () => {
    const core = installFakeCore([], { theme: "light" });
    show("appearance");
    await loaded();
    core.on("save_preferences", () => new Rejection("Failed to write preferences: read-only"));
    choose("preferences-theme", "dark");
    await waitFor(() => expect(core.callsOf("save_preferences")).toHaveLength(2), { timeout: 4000 });
    await waitFor(() =>
      expect(toastTexts("error")).toEqual([
        "Failed to save preferences: Failed to write preferences: read-only",
        "Failed to save preferences: Failed to write preferences: read-only",
      ]),
    );
    expect(core.prefs.theme).toBe("light");
  });
});

describe("the panel list", () => {
  it("Ctrl+B while the dialog is open remembers the list's state in a cookie, and does nothing when closed", () => {
    installFakeCore();
    document.cookie = "sidebar_state=; path=/; max-age=0";
    show("general");
    const cookie = () => document.cookie.split("; ").find((c) => c.startsWith("sidebar_state="));
    fireEvent.keyDown(window, { key: "b", ctrlKey: true });
    expect(cookie()).toBe("sidebar_state=false");
    fireEvent.keyDown(window, { key: "B", ctrlKey: true });
    expect(cookie()).toBe("sidebar_state=true");
    act(() => useUiStore.getState().setPreferencesOpen(false));
    fireEvent.keyDown(window, { key: "b", ctrlKey: true });
    expect(cookie()).toBe("sidebar_state=true");
  });

  it.each([
    ["Cyrillic: the key that carries the B", { key: "и", code: "KeyB" }, "false"],
    ["Dvorak: the B, wherever it sits", { key: "b", code: "KeyN" }, "false"],
    ["Dvorak: another letter where QWERTY has the B", { key: "x", code: "KeyB" }, undefined],
  ])("Ctrl+B by the key's meaning on the layout (%s)", (_, key, state) => {
    installFakeCore();
    document.cookie = "sidebar_state=; path=/; max-age=0";
    show("general");
    fireEvent.keyDown(window, { ...key, ctrlKey: true });
    const cookie = document.cookie.split("; ").find((c) => c.startsWith("sidebar_state="));
    expect(cookie?.split("=")[1]).toBe(state);
  });
});

describe("the general panel", () => {
  it("shows the account, and signing out closes the dialog once the session has ended", async () => {
    const core = installFakeCore();
    useAuthStore.setState({ authState: { token: "t", expiresAt: "2030-01-01T00:00:00Z", user } });
    const ended = core.hang("auth_sign_out");
    show("general");
    expect(screen.getByTestId("account-email").textContent).toBe("grace@example.com");
    expect(screen.getByText("Grace Hopper")).toBeTruthy();
    fireEvent.click(screen.getByTestId("sign-out"));
    await waitFor(() => expect(core.callsOf("auth_sign_out")).toHaveLength(1));
    expect(useUiStore.getState().preferencesOpen).toBe(true);
    ended.resolve(null);
    await waitFor(() => expect(useUiStore.getState().preferencesOpen).toBe(false));
    expect(useAuthStore.getState().authState).toBeNull();
  });

  it("a failed sign-out keeps the dialog and the session, and says so", async () => {
    const core = installFakeCore();
    const session = { token: "t", expiresAt: "2030-01-01T00:00:00Z", user };
    useAuthStore.setState({ authState: session });
    core.fail("auth_sign_out", { type: "IoError", message: "Failed to remove auth.json: read-only" });
    shownToasts.length = 0;
    show("general");
    fireEvent.click(screen.getByTestId("sign-out"));
    await waitFor(() => expect(toastTexts("error")).toEqual(["Something went wrong: Failed to remove auth.json: read-only"]));
    expect(useUiStore.getState().preferencesOpen).toBe(true);
    expect(useAuthStore.getState().authState).toEqual(session);
  });
});
