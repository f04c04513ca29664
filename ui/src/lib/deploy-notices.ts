// The outcome notices of deploy jobs: solid green or red with white text and a close button,
// so that a finished deploy stands out from the interface's tinted notices.
import { toast } from "sonner";
import { log } from "./log";

export const DEPLOY_NOTICE_MS = 5000;

export function deployNotice(kind: "success" | "error", text: string): void {
  try {
    toast[kind](text, { duration: DEPLOY_NOTICE_MS, closeButton: true, className: `deploy-notice deploy-notice-${kind}` });
  } catch (error) {
    log.error("Failed to send notification", { error });
  }
}
