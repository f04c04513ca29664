import { deferred } from "../ui/deferred";
import { LoadingScreen } from "./LoadingScreen";

/**
 * The workbench (terminal, panels, chat, deploys, cloud): a chunk of its own, so that the first
 * screen does not wait for it to be fetched, compiled and initialised.
 */
export const Workbench = deferred(
  () => import("../main/MainLayout").then((m) => m.MainLayout),
  () => <LoadingScreen />,
);

/**
 * Starts fetching the workbench once the screen just rendered has been drawn (in the frame after
 * the next one), so that it is there when sign-in or setup leads to it. Answers a cancel.
 */
export function preloadWorkbenchAfterPaint(): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(() => {
      frame = 0;
      timer = setTimeout(() => void Workbench.preload().catch(() => {}), 0);
    });
  });
  return () => {
    if (frame) cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
