import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, events } from "../../bindings";
import { Subscriptions } from "../../transport/events";
import { log } from "../../lib/log";
import { Button } from "../ui/button";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogTitle,
} from "../ui/alert-dialog";

/** Opens on every "confirm-quit" from the core; "Quit" ends the application. */
export function QuitConfirmDialog() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);

  useEffect(() => {
    const subscriptions = new Subscriptions();
    subscriptions.add(
      events.onConfirmQuit(() => {
        log.info("Quit confirmation requested");
        setOpen(true);
      }),
      (error) => log.warn("Failed to listen for quit requests", { error }),
    );
    return () => subscriptions.dispose();
  }, []);

  const quit = () => {
    setOpen(false);
    void commands.quitApp();
  };

  return (
    <AlertDialog open={open} onOpenChange={setOpen}>
      <AlertDialogContent data-dialog="quit">
        <div className="space-y-2">
          <AlertDialogTitle>{t("quit.title")}</AlertDialogTitle>
          <AlertDialogDescription>{t("quit.description")}</AlertDialogDescription>
        </div>
        <div className="flex justify-end gap-2">
          <AlertDialogCancel asChild>
            <Button variant="outline">{t("quit.cancel")}</Button>
          </AlertDialogCancel>
          <AlertDialogAction asChild>
            <Button variant="destructive" onClick={quit}>
              {t("quit.confirm")}
            </Button>
          </AlertDialogAction>
        </div>
      </AlertDialogContent>
    </AlertDialog>
  );
}
