// Which of the four languages the chrome speaks, and the page's writing direction.
import { useTranslation } from "react-i18next";
import { osFacts } from "../transport/bridge";
import { log } from "./log";
import { notifyUser } from "./notify";
import { i18n, t } from "./texts";

export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "ar", name: "العربية" },
  { code: "fr", name: "Français" },
  { code: "vi", name: "Tiếng Việt" },
] as const;

export type Language = (typeof LANGUAGES)[number]["code"];

const RIGHT_TO_LEFT = new Set(["ar", "he", "fa", "ur"]);

export function isLanguage(value: unknown): value is Language {
  return LANGUAGES.some((l) => l.code === value);
}

export function direction(code: string): "rtl" | "ltr" {
  return RIGHT_TO_LEFT.has(code) ? "rtl" : "ltr";
}

/** The page's writing direction; a hook, so the caller is drawn again when the language changes. */
export function usePageDirection(): "rtl" | "ltr" {
  return direction(useTranslation().i18n.language);
}

/**
 * The side of the window that a workbench panel stands on: the projects panel is at the start
 * of the row, the preview at its end, so right to left puts the projects on the right.
 */
export function panelSide(edge: "start" | "end", dir: "rtl" | "ltr"): "left" | "right" {
  return (edge === "start") === (dir === "ltr") ? "left" : "right";
}

/** The language of a BCP 47 locale ("fr-CA" → fr), or English when it has no table. */
export function languageOfLocale(locale: unknown): Language {
  if (typeof locale !== "string") return "en";
  const code = locale.split("-")[0]!.toLowerCase();
  return isLanguage(code) ? code : "en";
}

/** The operating system's language; English when the locale cannot be had. */
export function systemLanguage(): Language {
  try {
    return languageOfLocale(osFacts().locale);
  } catch (error) {
    log.warn("Failed to read the system locale", { error });
    return "en";
  }
}

/** The language to start in, given the saved `language` (null: follow the system). */
export function startLanguage(saved: string | null | undefined): Language {
  if (saved === null || saved === undefined) return systemLanguage();
  if (isLanguage(saved)) return saved;
  log.warn("Saved language not available, using English", { language: saved });
  return "en";
}

function applyDocument(code: string): void {
  const root = document.documentElement;
  root.setAttribute("dir", direction(code));
  root.setAttribute("lang", code);
}

i18n.on("languageChanged", applyDocument);
applyDocument(i18n.language);

export async function switchLanguage(code: Language): Promise<void> {
  await i18n.changeLanguage(code);
}

/** Applies the saved language choice at start; any failure leaves English. */
export async function applyStartLanguage(saved: string | null | undefined): Promise<void> {
  try {
    await switchLanguage(startLanguage(saved));
  } catch (error) {
    log.warn("Failed to choose the language, using English", { error });
    await i18n.changeLanguage("en").catch(() => {});
  }
}

/**
 * The preferences dialog's language choice (null: the system's). Answers false, after telling
 * the user, when the switch failed; the caller then saves nothing.
 */
export async function chooseLanguage(language: string | null): Promise<boolean> {
  try {
    await switchLanguage(language === null ? systemLanguage() : startLanguage(language));
    return true;
  } catch (error) {
    log.error("Failed to change language", { error });
    notifyUser.error(t("toast.error.generic"));
    return false;
  }
}

/** A name from outside, set apart inside a plain-text sentence (a notice) as `<bdi>` would. */
export function isolate(text: string): string {
  return `\u2068${text}\u2069`;
}
