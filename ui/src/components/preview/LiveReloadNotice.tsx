import { Info, X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { LiveReloadOffReason } from "../../bindings";
import type { TextKey } from "../../lib/locales/en";
import { i18n as texts } from "../../lib/texts";
import { Button } from "../ui/button";

const REASON_KEY = {
  no_config: "preview.liveReloadOff.noConfig",
  tool_unavailable: "preview.liveReloadOff.toolUnavailable",
} as const satisfies Record<LiveReloadOffReason, TextKey>;

/**
 * Under the preview's toolbar while its server runs without live reload: saved changes do not
 * show by themselves, so it says so and offers the restart that shows them.
 */
export function LiveReloadNotice({ reason, onRestart }: { reason: LiveReloadOffReason; onRestart: () => void }) {
  const { t, i18n } = useTranslation(undefined, { i18n: texts });
  const [dismissed, setDismissed] = useState(false);
  if (dismissed) return null;
  return (
    <div
      role="status"
      data-testid="live-reload-off"
      data-reason={reason}
      dir={i18n.dir()}
      className="flex shrink-0 items-center gap-2 border-b border-border bg-muted px-3 py-1.5 text-xs text-foreground"
    >
      <Info className="size-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
      <p className="m-0 min-w-0 flex-1 leading-snug">
        <span className="font-medium">{t("preview.liveReloadOff.title")}</span> {t(REASON_KEY[reason])}
      </p>
      <Button variant="outline" size="sm" data-testid="live-reload-restart" className="h-6 shrink-0 px-2" onClick={onRestart}>
        {t("preview.liveReloadOff.restart")}
      </Button>
      <button
        type="button"
        aria-label={t("common.close")}
        onClick={() => setDismissed(true)}
        className="flex size-6 shrink-0 cursor-pointer items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-accent-foreground"
      >
        <X className="size-3.5" aria-hidden="true" />
      </button>
    </div>
  );
}
