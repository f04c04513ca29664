// The onboarding guide's steps and where its popover goes beside a step's target.

export type Side = "top" | "right" | "bottom" | "left";
export type OnboardingStep = { target: string; side: Side; title: string; text: string; margin: number };

export const ONBOARDING_STEPS: readonly OnboardingStep[] = [
  {
    target: "terminal",
    side: "right",
    title: "AI Terminal",
    text: "This is your AI terminal. Your agent is ready to code — just type what you want to build.",
    margin: 8,
  },
  {
    target: "agent-selector",
    side: "bottom",
    title: "Agent Selector",
    text: "Switch between AI agents anytime. Try Claude, ChatGPT, or Gemini.",
    margin: 8,
  },
  {
    target: "preview-panel",
    side: "left",
    title: "Live Preview",
    text: "Your app preview updates in real-time as the AI writes code.",
    margin: 8,
  },
  {
    target: "project-sidebar",
    side: "right",
    title: "Project Sidebar",
    text: "All your projects live here. Create new ones or switch between them.",
    margin: 8,
  },
];

export const POPOVER_WIDTH = 320;
export const START_DELAY_MS = 1500;
const GAP = 12;

export type Rect = { top: number; left: number; width: number; height: number };

/** The side in the page's direction: right to left mirrors the panels, so left and right swap. */
export function sideInDirection(side: Side, dir: "ltr" | "rtl"): Side {
  if (dir === "ltr") return side;
  return side === "left" ? "right" : side === "right" ? "left" : side;
}


/** The popover's top-left corner for a target rectangle (before the margin is added). */
export function popoverPosition(target: Rect, side: Side, margin: number, viewport: { width: number; height: number }) {
  const right = target.left + target.width;
  const bottom = target.top + target.height;
  const middle = target.top + target.height / 2;
  const centre = target.left + target.width / 2;
  const at: Record<Side, { top: number; left: number }> = {
    right: { top: middle - 60, left: right + margin + GAP },
    left: { top: middle - 60, left: target.left - margin - GAP - POPOVER_WIDTH },
    bottom: { top: bottom + margin + GAP, left: centre - POPOVER_WIDTH / 2 },
    top: { top: target.top - margin - GAP - 140, left: centre - POPOVER_WIDTH / 2 },
  };
  const { top, left } = at[side];
  // Lower bound last: a window smaller than the popover still shows its top-left corner.
  return {
    top: Math.max(8, Math.min(top, viewport.height - 200)),
    left: Math.max(8, Math.min(left, viewport.width - 340)),
  };
}

/** The spotlight: the target grown by the margin on every side. */
export function spotlightRect(target: Rect, margin: number): Rect {
  return { top: target.top - margin, left: target.left - margin, width: target.width + 2 * margin, height: target.height + 2 * margin };
}

