// notifyUser: the interface's short notices, shown as toasts by the toaster beside every screen.
import { toast } from "sonner";
import { log } from "./log";

export type NoticeKind = "success" | "error" | "info" | "warning";
/** `id` makes a later notice with the same id replace an earlier one. */
export type NoticeOptions = { duration?: number; id?: string };

function show(kind: NoticeKind, title: string, message?: string, options: NoticeOptions = {}): void {
  const text = message ? `${title}: ${message}` : title;
  try {
    const settings: { duration?: number; id?: string } = {};
    if (options.duration !== undefined) settings.duration = options.duration;
    if (options.id !== undefined) settings.id = options.id;
    toast[kind](text, settings);
  } catch (error) {
    log.error("Failed to send notification", { error });
  }
}

export const notifyUser = {
  success: (title: string, message?: string, options?: NoticeOptions) => show("success", title, message, options),
  error: (title: string, message?: string, options?: NoticeOptions) => show("error", title, message, options),
  info: (title: string, message?: string, options?: NoticeOptions) => show("info", title, message, options),
  warning: (title: string, message?: string, options?: NoticeOptions) => show("warning", title, message, options),
};
