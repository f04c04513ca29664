// Widths of the workbench's panels, in percent of the window's width.

export const LEFT = { defaultSize: 10, minSize: 5, maxSize: 20 } as const;
export const CENTRE = { defaultSize: 30, minSize: 15 } as const;
export const RIGHT = { defaultSize: 60, minSize: 30, maxSize: 80 } as const;

/** Below this the sidebar's heading, a project's name and its buttons no longer fit in a row. */
export const LEFT_MIN_PX = 200;

/** Forty columns of the terminal's 13 px monospace font, its padding and its scroll bar. */
export const CENTRE_MIN_PX = 340;

const share = (px: number, windowWidth: number, otherwise: number) => (windowWidth > 0 ? (100 * px) / windowWidth : otherwise);

/**
 * The centre's least share at this window width: forty terminal columns, as far as the side
 * panels' own minimums leave room for them.
 */
export function centreMinSize(windowWidth: number): number {
  const room = 100 - RIGHT.minSize - share(LEFT_MIN_PX, windowWidth, LEFT.minSize);
  return Math.max(CENTRE.minSize, Math.min(share(CENTRE_MIN_PX, windowWidth, CENTRE.minSize), room));
}

/**
 * The left panel's bounds at this window width: never narrower than 200 px, whichever handle
 * is dragged (a drag of the centre/preview handle pushes on into the left panel), and its
 * maximum raised to match on a narrow window.
 */
export function leftPanelLimits(windowWidth: number): { minSize: number; maxSize: number } {
  const needed = share(LEFT_MIN_PX, windowWidth, LEFT.maxSize);
  const minSize = Math.min(100 - centreMinSize(windowWidth) - RIGHT.minSize, Math.max(LEFT.minSize, needed));
  return { minSize, maxSize: Math.max(LEFT.maxSize, minSize) };
}

/**
 * The right panel's bounds: at most what leaves the centre its least share beside the left
 * panel at its least, so no handle squeezes the agent pane under it.
 */
export function rightPanelLimits(windowWidth: number, leftVisible: boolean): { minSize: number; maxSize: number } {
  const left = leftVisible ? leftPanelLimits(windowWidth).minSize : 0;
  return { minSize: RIGHT.minSize, maxSize: Math.min(RIGHT.maxSize, 100 - centreMinSize(windowWidth) - left) };
}

/** The left panel's share: its default, within its bounds at this width. */
export function leftPanelSize(windowWidth: number): number {
  const { minSize, maxSize } = leftPanelLimits(windowWidth);
  return Math.min(maxSize, Math.max(LEFT.defaultSize, minSize));
}

/**
 * The first layout of the visible panels. The right panel gives up what the left one gains;
 * a hidden side panel's share goes to the centre.
 */
export function initialLayout(windowWidth: number, leftVisible: boolean, rightVisible: boolean): number[] {
  const left = leftPanelSize(windowWidth);
  const right = 100 - left - Math.max(CENTRE.defaultSize, centreMinSize(windowWidth));
  const centre = 100 - (leftVisible ? left : 0) - (rightVisible ? right : 0);
  return [...(leftVisible ? [left] : []), centre, ...(rightVisible ? [right] : [])];
}
