// How many modal dialogs are open. The onboarding guide sits above the page and takes Escape;
// while a modal dialog is open it steps aside, so the dialog is neither dimmed nor robbed of
// its keys.
import { useEffect, useSyncExternalStore } from "react";

let open = 0;
const listeners = new Set<() => void>();

function change(delta: 1 | -1): void {
  open += delta;
  for (const l of listeners) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Marks a modal dialog as open for as long as the calling component is mounted. */
export function useModalOpen(): void {
  useEffect(() => {
    change(1);
    return () => change(-1);
  }, []);
}

/** Rendered inside a modal dialog's content: counts it as open while it is shown. */
export function ModalOpen(): null {
  useModalOpen();
  return null;
}

export function useAnyModalOpen(): boolean {
  return useSyncExternalStore(subscribe, () => open > 0);
}
