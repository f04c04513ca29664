import { createContext, useContext } from "react";

export type Theme = "light" | "dark" | "system";
export const THEME_STORAGE_KEY = "ui-theme";

export type ThemeState = { theme: Theme; setTheme: (theme: Theme) => void };

export const ThemeContext = createContext<ThemeState>({ theme: "system", setTheme: () => {} });

export function useTheme(): ThemeState {
  return useContext(ThemeContext);
}

export function isTheme(value: unknown): value is Theme {
  return value === "light" || value === "dark" || value === "system";
}
