// Widths of the workbench's panels, in percent of the window's width.

export const LEFT = { defaultSize: 10, minSize: 5, maxSize: 20 } as const;
export const CENTRE = { defaultSize: 30, minSize: 15 } as const;
export const RIGHT = { defaultSize: 60, minSize: 30, maxSize: 80 } as const;

/** Below this the project names and their buttons no longer fit in a row. */
export const LEFT_MIN_PX = 200;

/** The left panel's share: its default, raised so the panel keeps 200 px, at most its maximum. */
export function leftPanelSize(windowWidth: number): number {
  const needed = windowWidth > 0 ? (100 * LEFT_MIN_PX) / windowWidth : LEFT.maxSize;
  return Math.min(LEFT.maxSize, Math.max(LEFT.defaultSize, needed));
}

/** The first layout of the visible panels; the right panel gives up what the left one gains. */
export function initialLayout(windowWidth: number, leftVisible: boolean, rightVisible: boolean): number[] {
  const left = leftVisible ? leftPanelSize(windowWidth) : 0;
  const layout: number[] = [];
  if (leftVisible) layout.push(left);
  if (rightVisible) layout.push(CENTRE.defaultSize, 100 - left - CENTRE.defaultSize);
  else layout.push(100 - left);
  return layout;
}
