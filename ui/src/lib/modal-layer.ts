// How many modal dialogs are open. The onboarding guide sits above the page and takes Escape;
// while a modal dialog is open it steps aside, so the dialog is neither dimmed nor robbed of
// its keys.
import { useEffect, useLayoutEffect, useRef, useSyncExternalStore, type MutableRefObject } from "react";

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

/**
 * Rendered inside a modal dialog's content: counts it as open while it is shown, and notes in
 * `focusBefore` what had the focus as it opened (layout effects run before the dialog moves the
 * focus in).
 */
export function ModalOpen({ focusBefore }: { focusBefore?: MutableRefObject<HTMLElement | null> } = {}): null {
  useModalOpen();
  useLayoutEffect(() => {
    if (!focusBefore) return;
    const active = document.activeElement;
    focusBefore.current = active instanceof HTMLElement && active !== document.body ? active : null;
  }, [focusBefore]);
  return null;
}

/**
 * A dialog opened by a shortcut or a menu has no trigger to give the focus back to, so the
 * focus would fall to the page's body: it goes back to what had it before, when that is still
 * there. `onCloseAutoFocus` of the caller runs first and may take the matter over.
 */
export function useFocusReturn(onCloseAutoFocus?: (event: Event) => void) {
  const focusBefore = useRef<HTMLElement | null>(null);
  const onClose = (event: Event) => {
    onCloseAutoFocus?.(event);
    const target = focusBefore.current;
    focusBefore.current = null;
    if (event.defaultPrevented || !target?.isConnected) return;
    event.preventDefault();
    target.focus();
  };
  return { focusBefore, onCloseAutoFocus: onClose };
}

export function anyModalOpen(): boolean {
  return open > 0;
}

export function useAnyModalOpen(): boolean {
  return useSyncExternalStore(subscribe, anyModalOpen);
}
