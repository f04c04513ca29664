// F6 / Shift+F6: the keyboard moves between the window's regions (title bar, projects sidebar,
// agent pane, preview toolbar, or a screen's content), the terminal included, whose Tab keys
// belong to the shell. A region is an element carrying `data-region`, in document order.

const FOCUSABLE = [
  "button:not([disabled])",
  "a[href]",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "iframe",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

function shown(el: Element): boolean {
  return !el.closest("[hidden], [aria-hidden='true'], [inert]");
}

export function focusRegions(root: ParentNode = document): HTMLElement[] {
  // A region that holds others (a screen around the workbench's panels) is only their frame.
  return [...root.querySelectorAll<HTMLElement>("[data-region]")].filter((r) => shown(r) && !r.querySelector("[data-region]"));
}

/**
 * Focuses `el` for a keyboard move. The window takes F6 and the panel keys before the page
 * sees them, so the page's last input may have been the pointer, and without the option
 * WebKit would not match :focus-visible, which draws the one focus ring.
 */
export function keyboardFocus(el: HTMLElement): void {
  el.focus({ focusVisible: true } as FocusOptions);
}

function firstFocusable(region: HTMLElement): HTMLElement {
  const inner = [...region.querySelectorAll<HTMLElement>(FOCUSABLE)].find(shown);
  if (inner) return inner;
  // A region with nothing to focus is reached itself, so the cycle never skips it silently.
  if (!region.hasAttribute("tabindex")) region.tabIndex = -1;
  return region;
}

/**
 * Moves the focus out of the region `from`, when it holds it, to the region `to`: a panel about
 * to be hidden would drop it on the page's body, where keys reach nothing.
 */
export function moveFocusOutOf(from: string, to: string): void {
  const source = document.querySelector(`[data-region="${from}"]`);
  const target = document.querySelector<HTMLElement>(`[data-region="${to}"]`);
  if (source?.contains(document.activeElement) && target) keyboardFocus(firstFocusable(target));
}

/**
 * Moves the focus to the next (`step` 1) or previous (-1) region from the one holding it; with
 * the focus in none, the first or the last. An open modal dialog keeps the focus.
 */
export function moveFocusToRegion(step: 1 | -1): HTMLElement | null {
  if (document.querySelector("[role=dialog][aria-modal=true], [role=alertdialog][aria-modal=true]")) return null;
  const regions = focusRegions();
  if (regions.length === 0) return null;
  const active = document.activeElement;
  const current = active ? regions.findIndex((r) => r.contains(active)) : -1;
  const next = current < 0 ? (step === 1 ? 0 : regions.length - 1) : (current + step + regions.length) % regions.length;
  const target = firstFocusable(regions[next]!);
  keyboardFocus(target);
  return target;
}
