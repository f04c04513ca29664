import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeBridge, Rejection, type FakeBridge } from "../../test/fake-bridge";
import { renderWithQuery } from "../../test/render";
import { ThemeProvider } from "./ThemeProvider";
import { useTheme, type Theme } from "./theme-context";

// A colour-scheme query the test can switch.
function fakeColorScheme(dark: boolean) {
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.delete(fn),
  };
  vi.spyOn(window, "matchMedia").mockImplementation(() => query as unknown as MediaQueryList);
  return {
    set(next: boolean) {
      dark = next;
      act(() => listeners.forEach((fn) => fn({ matches: next })));
    },
  };
}

function Picker() {
  const { theme, setTheme } = useTheme();
  return (
    <div>
      <span data-testid="theme">{theme}</span>
      {(["light", "dark", "system"] as Theme[]).map((t) => (
        <button key={t} onClick={() => setTheme(t)}>
          {t}
        </button>
      ))}
    </div>
  );
}

const rootClass = () => document.documentElement.className.trim();

describe("ThemeProvider", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => vi.restoreAllMocks());

  it("follows the system appearance live when nothing is stored", async () => {
    const scheme = fakeColorScheme(true);
    bridge.answer("load_preferences", { theme: "system", language: null });
    renderWithQuery(<ThemeProvider><Picker /></ThemeProvider>);
    expect(rootClass()).toBe("dark");
    scheme.set(false);
    expect(rootClass()).toBe("light");
    scheme.set(true);
    expect(rootClass()).toBe("dark");
  });

  it("shows a stored theme at once and takes over the saved preference once", async () => {
    fakeColorScheme(false);
    window.localStorage.setItem("ui-theme", "dark");
    const prefs = deferred();
    bridge.on("load_preferences", () => prefs.promise);
    renderWithQuery(<ThemeProvider><Picker /></ThemeProvider>);
    expect(rootClass()).toBe("dark");
    await act(async () => prefs.resolve({ theme: "light", language: null }));
    await waitFor(() => expect(rootClass()).toBe("light"));
    // Taking over writes nothing and announces nothing.
    expect(window.localStorage.getItem("ui-theme")).toBe("dark");
    expect(bridge.emitted).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "dark" }));
    expect(rootClass()).toBe("dark");
    expect(window.localStorage.getItem("ui-theme")).toBe("dark");
    expect(bridge.emitted).toEqual([{ event: "theme-changed", payload: { theme: "dark" } }]);
  });

  it("starts in the saved theme the shell put on the root, before the preferences answer", async () => {
    fakeColorScheme(false);
    window.localStorage.setItem("ui-theme", "light");
    document.documentElement.setAttribute("data-saved-theme", "dark");
    const prefs = deferred();
    bridge.on("load_preferences", () => prefs.promise);
    renderWithQuery(<ThemeProvider><Picker /></ThemeProvider>);
    expect(rootClass()).toBe("dark");
    await act(async () => prefs.resolve({ theme: "dark", language: null }));
    expect(rootClass()).toBe("dark");
    document.documentElement.removeAttribute("data-saved-theme");
  });

  it("ignores the system appearance while a fixed theme is chosen", async () => {
    const scheme = fakeColorScheme(false);
    bridge.answer("load_preferences", { theme: "system", language: null });
    renderWithQuery(<ThemeProvider><Picker /></ThemeProvider>);
    fireEvent.click(screen.getByRole("button", { name: "light" }));
    scheme.set(true);
    expect(rootClass()).toBe("light");
    fireEvent.click(screen.getByRole("button", { name: "system" }));
    expect(rootClass()).toBe("dark");
  });

  it("falls back to system when the preferences cannot be loaded", async () => {
    fakeColorScheme(true);
    window.localStorage.setItem("ui-theme", "light");
    bridge.on("load_preferences", () => new Rejection("Failed to parse preferences: eof"));
    renderWithQuery(<ThemeProvider><Picker /></ThemeProvider>);
    await waitFor(() => expect(screen.getByTestId("theme").textContent).toBe("system"));
    expect(rootClass()).toBe("dark");
  });

  it("offers a do-nothing theme outside any provider", () => {
    renderWithQuery(<Picker />);
    fireEvent.click(screen.getByRole("button", { name: "dark" }));
    expect(screen.getByTestId("theme").textContent).toBe("system");
  });
});
