import { describe, expect, it } from "vitest";
import { popoverPosition, spotlightRect } from "./onboarding";

const window1000 = { width: 1000, height: 700 };
// A 200×100 target in the middle of the window, and targets pressed against each edge.
const middle = { top: 300, left: 400, width: 200, height: 100 };

describe("the popover beside the spotlight", () => {
  it.each([
    { side: "right", target: middle, at: { top: 290, left: 620 } },
    { side: "left", target: middle, at: { top: 290, left: 60 } },
    { side: "bottom", target: middle, at: { top: 420, left: 340 } },
    { side: "top", target: middle, at: { top: 140, left: 340 } },
    // Held inside the window: 8 from the top and left, 200 from the bottom, 340 from the right.
    { side: "right", target: { top: 0, left: 900, width: 100, height: 40 }, at: { top: 8, left: 660 } },
    { side: "left", target: { top: 650, left: 10, width: 100, height: 40 }, at: { top: 500, left: 8 } },
    { side: "bottom", target: { top: 600, left: 0, width: 60, height: 90 }, at: { top: 500, left: 8 } },
    { side: "top", target: { top: 20, left: 950, width: 50, height: 30 }, at: { top: 8, left: 660 } },
  ] as const)("$side of $target.left,$target.top goes to $at.left,$at.top", ({ side, target, at }) => {
    expect(popoverPosition(target, side, 8, window1000)).toEqual(at);
  });

  it("stays at the top-left corner in a window smaller than the popover", () => {
    expect(popoverPosition(middle, "right", 8, { width: 300, height: 150 })).toEqual({ top: 8, left: 8 });
  });

  it("the spotlight is the target grown by the margin on every side", () => {
    expect(spotlightRect(middle, 8)).toEqual({ top: 292, left: 392, width: 216, height: 116 });
  });
});
