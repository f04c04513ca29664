import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { emit } from "../../transport/events";
import { log } from "../../lib/log";
import { usePreferencesQuery } from "../../queries/preferences";
import { isTheme, ThemeContext, THEME_STORAGE_KEY, type Theme } from "./theme-context";

/**
 * The theme at start: the saved preference when the shell has put it on the root element
 * before the page loaded (it is the theme the preferences will answer), else the one stored
 * here, else the system's.
 */
function startTheme(): Theme {
  const saved = window.document.documentElement.getAttribute("data-saved-theme");
  if (isTheme(saved)) return saved;
  try {
    const value = window.localStorage.getItem(THEME_STORAGE_KEY);
    return isTheme(value) ? value : "system";
  } catch {
    return "system";
  }
}

function applyTheme(theme: Theme): () => void {
  const root = window.document.documentElement;
  const show = (dark: boolean) => {
    root.classList.remove("light", "dark");
    root.classList.add(dark ? "dark" : "light");
  };
  if (theme !== "system") {
    root.classList.remove("light", "dark");
    root.classList.add(theme);
    return () => {};
  }
  const query = window.matchMedia("(prefers-color-scheme: dark)");
  show(query.matches);
  const onChange = (e: MediaQueryListEvent) => show(e.matches);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setCurrent] = useState<Theme>(startTheme);
  const adopted = useRef(false);
  const preferences = usePreferencesQuery();

  // Before the first paint, so a stored dark theme never flashes light.
  useLayoutEffect(() => applyTheme(theme), [theme]);

  // The saved preference is taken over once per page load, without writing local storage.
  useEffect(() => {
    const saved = preferences.data?.theme;
    if (adopted.current || saved === undefined) return;
    adopted.current = true;
    if (isTheme(saved)) setCurrent(saved);
  }, [preferences.data]);

  const setTheme = useCallback((next: Theme) => {
    try {
      window.localStorage.setItem(THEME_STORAGE_KEY, next);
    } catch (e) {
      log.warn("Failed to store the theme", { error: e });
    }
    setCurrent(next);
    emit("theme-changed", { theme: next }).catch((e: unknown) =>
      log.warn("Failed to announce the theme change", { error: e }),
    );
  }, []);

  const value = useMemo(() => ({ theme, setTheme }), [theme, setTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}
