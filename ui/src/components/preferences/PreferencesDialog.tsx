import { ChevronDown, ChevronLeft, ChevronRight, LogOut, Palette, Settings } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../lib/cn";
import { chooseLanguage, direction, LANGUAGES } from "../../lib/language";
import { notifyUser } from "../../lib/notify";
import { usePersistPreferences, usePreferencesQuery } from "../../queries/preferences";
import { useAuthStore } from "../../stores/auth-store";
import { useUiStore } from "../../stores/ui-store";
import { isTheme, useTheme } from "../theme/theme-context";
import { Button } from "../ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../ui/dialog";

export type PreferencesPanel = "general" | "appearance";

const PANELS: Array<{ id: PreferencesPanel; key: string; icon: typeof Settings }> = [
  { id: "general", key: "preferences.general", icon: Settings },
  { id: "appearance", key: "preferences.appearance", icon: Palette },
];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="space-y-3">
      <h3 className="text-sm font-semibold">{title}</h3>
      <div className="rounded-lg border border-border p-4">{children}</div>
    </section>
  );
}

function Choice(props: {
  id: string;
  label: string;
  description: string;
  value: string;
  disabled: boolean;
  options: Array<{ value: string; label: string }>;
  onChange: (value: string) => void;
}) {
  return (
    <div className="flex items-center justify-between gap-4">
      <div className="min-w-0 space-y-1">
        <label htmlFor={props.id} className="text-sm font-medium">
          {props.label}
        </label>
        <p className="text-xs text-muted-foreground">{props.description}</p>
      </div>
      <div className="relative w-44 shrink-0">
        <select
          id={props.id}
          data-testid={props.id}
          value={props.value}
          disabled={props.disabled}
          onChange={(e) => props.onChange(e.target.value)}
          className="h-9 w-full cursor-pointer appearance-none rounded-md border border-border bg-background ps-3 pe-8 text-sm text-foreground shadow-xs disabled:cursor-default disabled:opacity-50"
        >
          {props.options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
        <ChevronDown className="pointer-events-none absolute end-2.5 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden="true" />
      </div>
    </div>
  );
}

function GeneralPanel() {
  const { t } = useTranslation();
  const user = useAuthStore((s) => s.authState?.user ?? null);
  const signOut = useAuthStore((s) => s.signOut);
  const setOpen = useUiStore((s) => s.setPreferencesOpen);
  const [pending, setPending] = useState(false);
  const onSignOut = async () => {
    setPending(true);
    const failure = await signOut();
    setPending(false);
    // A failed sign-out keeps the session: the dialog stays, and says so.
    if (failure === null) setOpen(false);
    else notifyUser.error(t("toast.error.generic"), failure);
  };
  return (
    <Section title={t("preferences.general.account")}>
      <div className="flex items-center justify-between gap-4">
        <div className="min-w-0">
          <p dir="auto" title={user?.email} className="truncate text-page-start text-sm font-medium" data-testid="account-email">
            {user?.email}
          </p>
          <p dir="auto" title={user?.name} className="truncate text-page-start text-xs text-muted-foreground" data-testid="account-name">
            {user?.name}
          </p>
        </div>
        <Button variant="destructive" size="sm" disabled={pending} onClick={() => void onSignOut()} data-testid="sign-out">
          <LogOut className="size-3.5" aria-hidden="true" />
          {t("preferences.general.signOut")}
        </Button>
      </div>
    </Section>
  );
}

function AppearancePanel() {
  const { t } = useTranslation();
  const preferences = usePreferencesQuery();
  const persist = usePersistPreferences();
  const { theme, setTheme } = useTheme();
  const saved = preferences.data;

  const onLanguage = async (value: string) => {
    const language = value === "system" ? null : value;
    if (!(await chooseLanguage(language))) return;
    if (saved) persist.mutate((p) => ({ ...p, language }));
  };
  const onTheme = (value: string) => {
    if (!isTheme(value)) return;
    setTheme(value);
    if (saved) persist.mutate((p) => ({ ...p, theme: value }));
  };

  return (
    <div className="space-y-6" data-testid="appearance-panel" data-loaded={saved ? "true" : "false"}>
      <Section title={t("preferences.appearance.language")}>
        <Choice
          id="preferences-language"
          label={t("preferences.appearance.language")}
          description={t("preferences.appearance.languageDescription")}
          value={saved?.language ?? "system"}
          disabled={persist.isPending}
          options={[
            { value: "system", label: t("preferences.appearance.language.system") },
            ...LANGUAGES.map((l) => ({ value: l.code, label: l.name })),
          ]}
          onChange={(v) => void onLanguage(v)}
        />
      </Section>
      <Section title={t("preferences.appearance.theme")}>
        <Choice
          id="preferences-theme"
          label={t("preferences.appearance.colorTheme")}
          description={t("preferences.appearance.colorThemeDescription")}
          value={theme}
          disabled={persist.isPending}
          options={(["light", "dark", "system"] as const).map((v) => ({ value: v, label: t(`preferences.appearance.theme.${v}`) }))}
          onChange={onTheme}
        />
      </Section>
    </div>
  );
}

const PANEL_LIST_COOKIE = "sidebar_state";
const PANEL_LIST_COOKIE_MAX_AGE = 60 * 60 * 24 * 7;

/**
 * The letter a key means for a shortcut: its own on a Latin layout, else the Latin letter at
 * its place (on a Cyrillic layout, Ctrl+B is the key that also carries the B).
 */
function latinLetter(e: KeyboardEvent): string {
  if (/^[a-z]$/i.test(e.key)) return e.key.toLowerCase();
  return /^Key[A-Z]$/.test(e.code) ? e.code.slice(3).toLowerCase() : "";
}

/** Ctrl+B (or Cmd+B) while the dialog is open toggles its panel list's remembered state. */
function usePanelListToggle(open: boolean) {
  const [listOpen, setListOpen] = useState(true);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (latinLetter(e) !== "b" || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
      e.preventDefault();
      setListOpen((was) => {
        const next = !was;
        document.cookie = `${PANEL_LIST_COOKIE}=${next}; path=/; max-age=${PANEL_LIST_COOKIE_MAX_AGE}`;
        return next;
      });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);
  return listOpen;
}

/** The account with sign-out, and the language and theme, opened by the UI store's flag. */
export function PreferencesDialog() {
  const { t, i18n } = useTranslation();
  const Onward = direction(i18n.language) === "rtl" ? ChevronLeft : ChevronRight;
  const open = useUiStore((s) => s.preferencesOpen);
  const setOpen = useUiStore((s) => s.setPreferencesOpen);
  const [panel, setPanel] = useState<PreferencesPanel>("general");
  const listOpen = usePanelListToggle(open);
  const shown = PANELS.find((p) => p.id === panel)!;

  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent
        data-dialog="preferences"
        className="h-[min(600px,calc(100%-4rem))] max-w-[900px] gap-0 overflow-hidden rounded-2xl p-0 xl:max-w-[1000px]"
      >
        <DialogTitle className="sr-only">{t("preferences.title")}</DialogTitle>
        <DialogDescription className="sr-only">{t("preferences.description")}</DialogDescription>
        <div className="flex min-h-0">
          <nav data-state={listOpen ? "expanded" : "collapsed"} className="hidden w-52 shrink-0 flex-col gap-1 border-e border-border bg-sidebar p-2 md:flex">
            {PANELS.map(({ id, key, icon: Icon }) => (
              <button
                key={id}
                type="button"
                aria-current={id === panel ? "page" : undefined}
                data-testid={`preferences-panel-${id}`}
                onClick={() => setPanel(id)}
                className={cn(
                  "flex h-8 cursor-pointer items-center gap-2 rounded-md px-2 text-start text-sm transition-colors hover:bg-accent",
                  id === panel && "bg-accent font-medium",
                )}
              >
                <Icon className="size-4" aria-hidden="true" />
                {t(key)}
              </button>
            ))}
          </nav>
          <div className="flex min-w-0 flex-1 flex-col">
            <header className="flex h-16 shrink-0 items-center gap-2 border-b border-border px-6 text-sm">
              <span className="hidden text-muted-foreground md:inline">{t("preferences.title")}</span>
              <Onward className="hidden size-3.5 text-muted-foreground md:block" aria-hidden="true" />
              <span className="font-medium" data-testid="preferences-shown-panel">
                {t(shown.key)}
              </span>
            </header>
            <div className="min-h-0 flex-1 overflow-y-auto p-6">{panel === "general" ? <GeneralPanel /> : <AppearancePanel />}</div>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
