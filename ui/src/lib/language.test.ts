import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fake-bridge";
import { applyStartLanguage } from "./language";
import { TABLES, i18n, t } from "./texts";

vi.mock("sonner", async () => (await import("../test/toasts")).sonnerMock);

afterEach(async () => {
  await i18n.changeLanguage("en");
});

function withLocale(locale: string | undefined | "throws") {
  const bridge = installFakeBridge();
  if (locale === "throws") {
    Object.defineProperty(bridge, "os", {
      get() {
        throw new Error("no os facts");
      },
    });
  } else (bridge as { os: Record<string, string> }).os = { platform: "linux", ...(locale === undefined ? {} : { locale }) };
}

const page = () => ({ lang: document.documentElement.getAttribute("lang"), dir: document.documentElement.getAttribute("dir") });

describe("the start language", () => {
  it.each([
    { saved: "de", locale: "fr-FR", lang: "en", dir: "ltr" },
    { saved: "ar", locale: "en-US", lang: "ar", dir: "rtl" },
    { saved: "fr", locale: "ar-EG", lang: "fr", dir: "ltr" },
    { saved: null, locale: "vi-VN", lang: "vi", dir: "ltr" },
    { saved: null, locale: "FR-ca", lang: "fr", dir: "ltr" },
    { saved: null, locale: "ar", lang: "ar", dir: "rtl" },
    { saved: null, locale: "pt-BR", lang: "en", dir: "ltr" },
    { saved: null, locale: undefined, lang: "en", dir: "ltr" },
    { saved: null, locale: "throws", lang: "en", dir: "ltr" },
  ] as const)("saved $saved with locale $locale speaks $lang ($dir)", async ({ saved, locale, lang, dir }) => {
    await i18n.changeLanguage(lang === "en" ? "vi" : "en");
    withLocale(locale);
    await applyStartLanguage(saved);
    expect(page()).toEqual({ lang, dir });
    expect(i18n.language).toBe(lang);
  });

  it("switching from Arabic to French sets the page back to left to right", async () => {
    withLocale("en-US");
    await applyStartLanguage("ar");
    expect(page()).toEqual({ lang: "ar", dir: "rtl" });
    expect(t("quit.title")).toBe("إنهاء التطبيق؟");
    await applyStartLanguage("fr");
    expect(page()).toEqual({ lang: "fr", dir: "ltr" });
    expect(t("menu.about", { appName: "zorvik" })).toBe("À propos de zorvik");
  });
});

describe("the text tables", () => {
  const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
  const english = TABLES.en as Record<string, string>;

  it.each(["ar", "fr", "vi"] as const)("%s holds every English key with the same placeholders", (code) => {
    const table = TABLES[code] as Record<string, string>;
    expect(Object.keys(table).sort()).toEqual(Object.keys(english).sort());
    for (const key of Object.keys(english)) {
      expect({ key, slots: placeholders(table[key]!) }).toEqual({ key, slots: placeholders(english[key]!) });
      expect(table[key]!.trim()).not.toBe("");
    }
  });

  it("falls back to English, then to the caller's default, and fills slots unescaped", async () => {
    await i18n.changeLanguage("vi");
    i18n.addResource("en", "translation", "only.english", "Only <b>{{message}}</b>");
    expect(t("only.english", { message: "a & b" })).toBe("Only <b>a & b</b>");
    expect(t("menu.nowhere", {}, "Default")).toBe("Default");
    expect(t("quit.title")).toBe("Thoát ứng dụng?");
  });
});
