import { describe, expect, it } from "vitest";
import { initialLayout, leftPanelSize } from "./panel-sizes";

describe("panel sizes", () => {
  it.each([
    { width: 1000, left: 20 },
    { width: 1600, left: 12.5 },
    { width: 2000, left: 10 },
    { width: 3000, left: 10 },
    { width: 600, left: 20 },
  ])("at $width px the left panel takes $left %", ({ width, left }) => {
    expect(leftPanelSize(width)).toBeCloseTo(left);
  });

  it.each([
    { left: true, right: true, layout: [20, 30, 50] },
    { left: false, right: true, layout: [30, 70] },
    { left: true, right: false, layout: [20, 80] },
    { left: false, right: false, layout: [100] },
  ])("left $left and right $right start as $layout", ({ left, right, layout }) => {
    expect(initialLayout(1000, left, right)).toEqual(layout);
  });
});
