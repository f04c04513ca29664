import { useEffect, useState } from "react";
import { commands, events } from "../../bindings";
import { Subscriptions } from "../../lib/events";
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
          <AlertDialogTitle>Quit Application?</AlertDialogTitle>
          <AlertDialogDescription>All running servers and terminals will be stopped.</AlertDialogDescription>
        </div>
        <div className="flex justify-end gap-2">
          <AlertDialogCancel asChild>
            <Button variant="outline">Cancel</Button>
          </AlertDialogCancel>
          <AlertDialogAction asChild>
            <Button variant="destructive" onClick={quit}>
              Quit
            </Button>
          </AlertDialogAction>
        </div>
      </AlertDialogContent>
    </AlertDialog>
  );
}
