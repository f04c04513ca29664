// The chrome's texts in four languages, one table each under the same keys. English is the
// fallback for a key missing elsewhere; a key missing from English yields the caller's default.
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { ar } from "./locales/ar";
import { en } from "./locales/en";
import { fr } from "./locales/fr";
import { vi } from "./locales/vi";

export const TABLES = { en, ar, fr, vi } as const;

export const i18n = i18next.createInstance();
void i18n.use(initReactI18next).init({
  resources: Object.fromEntries(Object.entries(TABLES).map(([code, table]) => [code, { translation: table }])),
  lng: "en",
  fallbackLng: "en",
  ns: ["translation"],
  defaultNS: "translation",
  // The keys are flat and hold dots; the placeholders are filled in as they are.
  keySeparator: false,
  nsSeparator: false,
  interpolation: { escapeValue: false },
  initAsync: false,
  returnNull: false,
});

/** A text of the current language, `{{name}}` slots filled from `values`. */
export function t(key: string, values: Record<string, string> = {}, defaultValue?: string): string {
  return i18n.t(key, defaultValue === undefined ? values : { ...values, defaultValue });
}
