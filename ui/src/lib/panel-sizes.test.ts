import { describe, expect, it } from "vitest";
import {
  CENTRE_MIN_PX,
  centreMinSize,
  initialLayout,
  LEFT_MIN_PX,
  leftPanelLimits,
  leftPanelSize,
  RIGHT,
  rightPanelLimits,
} from "./panel-sizes";

describe("panel sizes", () => {
  it.each([
    { width: 1000, left: 20 },
    { width: 1600, left: 12.5 },
    { width: 2000, left: 10 },
    { width: 3000, left: 10 },
    { width: 600, left: 100 / 3 },
  ])("at $width px the left panel takes $left %", ({ width, left }) => {
    expect(leftPanelSize(width)).toBeCloseTo(left);
  });

  it.each([1000, 1280, 1600, 1920, 2560, 3840])("at %i px no handle can take the sidebar under 200 px", (width) => {
    const { minSize, maxSize } = leftPanelLimits(width);
    expect((minSize * width) / 100).toBeGreaterThanOrEqual(LEFT_MIN_PX - 1e-9);
    expect(maxSize).toBeGreaterThanOrEqual(minSize);
    // The other panels' minimums still fit beside it.
    expect(minSize + centreMinSize(width) + RIGHT.minSize).toBeLessThanOrEqual(100 + 1e-9);
  });

  it.each([1000, 1280, 1600, 1920, 2560, 3840])("at %i px no handle can take the agent pane under forty columns", (width) => {
    const centre = centreMinSize(width);
    expect((centre * width) / 100).toBeGreaterThanOrEqual(CENTRE_MIN_PX - 1e-9);
    for (const leftVisible of [true, false]) {
      const right = rightPanelLimits(width, leftVisible);
      const left = leftVisible ? leftPanelLimits(width).minSize : 0;
      // The right panel at its widest beside the left at its least leaves the centre its share.
      expect(100 - left - right.maxSize).toBeGreaterThanOrEqual(centre - 1e-9);
      expect(right.maxSize).toBeGreaterThanOrEqual(right.minSize);
    }
    // The first layout starts within the bounds.
    const [, first] = initialLayout(width, true, true);
    expect(first).toBeGreaterThanOrEqual(centre - 1e-9);
  });

  it.each([
    { left: true, right: true, layout: [20, 34, 46] },
    { left: false, right: true, layout: [54, 46] },
    { left: true, right: false, layout: [20, 80] },
    { left: false, right: false, layout: [100] },
  ])("left $left and right $right start as $layout: a hidden panel's share widens the centre", ({ left, right, layout }) => {
    expect(initialLayout(1000, left, right)).toEqual(layout);
  });
});
