import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { usePageDirection } from "../../lib/language";
import { useAnyModalOpen } from "../../lib/modal-layer";
import { ONBOARDING_STEPS, POPOVER_WIDTH, popoverPosition, sideInDirection, spotlightRect, type Rect } from "../../lib/onboarding";
import { useOnboardingStore } from "../../stores/onboarding-store";
import { Button } from "../ui/button";

function targetOf(name: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-onboarding="${name}"]`);
}

function rectOf(el: HTMLElement | null): Rect | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { top: r.top, left: r.left, width: r.width, height: r.height };
}

const sameRect = (a: Rect | null, b: Rect | null) =>
  a === b || (a !== null && b !== null && a.top === b.top && a.left === b.left && a.width === b.width && a.height === b.height);

/**
 * The target's rectangle, measured again in the frame after anything that can move it: the
 * page's DOM or attributes changing (panels resize through their style, a pane may put a new
 * element in its place), the window resizing, a transition ending, fonts arriving. Nothing runs
 * while the page is still, so the guide costs no frames while it waits for the user.
 */
function useTargetRect(name: string | null): { rect: Rect | null; viewport: { width: number; height: number } } {
  const [state, setState] = useState(() => ({ rect: null as Rect | null, viewport: { width: window.innerWidth, height: window.innerHeight } }));
  useLayoutEffect(() => {
    if (!name) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const rect = rectOf(targetOf(name));
      const viewport = { width: window.innerWidth, height: window.innerHeight };
      setState((old) =>
        sameRect(old.rect, rect) && old.viewport.width === viewport.width && old.viewport.height === viewport.height ? old : { rect, viewport },
      );
    };
    const schedule = () => {
      if (!frame) frame = window.requestAnimationFrame(measure);
    };
    measure();
    const mutations = new MutationObserver(schedule);
    mutations.observe(document.body, { subtree: true, childList: true, attributes: true });
    const moves = ["resize", "transitionend", "transitioncancel", "animationend"] as const;
    for (const type of moves) window.addEventListener(type, schedule, true);
    document.fonts?.addEventListener?.("loadingdone", schedule);
    return () => {
      window.cancelAnimationFrame(frame);
      mutations.disconnect();
      for (const type of moves) window.removeEventListener(type, schedule, true);
      document.fonts?.removeEventListener?.("loadingdone", schedule);
    };
  }, [name]);
  return state;
}

/** A spotlight on each part of the workbench in turn, with a popover that explains it. */
export function OnboardingGuide() {
  const { active, currentStep, dontShowAgain, nextStep, prevStep, skipGuide, setDontShowAgain } = useOnboardingStore();
  // A modal dialog (the quit confirmation, the preferences) opened meanwhile is above the
  // guide: the guide steps aside until it closes, and leaves it the Escape key.
  const covered = useAnyModalOpen();
  const step = active && !covered ? ONBOARDING_STEPS[currentStep] ?? null : null;
  const { rect, viewport } = useTargetRect(step?.target ?? null);
  const dir = usePageDirection();
  const next = useRef<HTMLButtonElement>(null);
  const returnTo = useRef<HTMLElement | null>(null);

  // The guide takes the focus from wherever it was (the terminal, usually) and gives it back
  // when it ends, so its buttons work from the keyboard. Layout effects, in this order: the
  // focus is remembered before the first step takes it.
  useLayoutEffect(() => {
    if (!active) return;
    returnTo.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    return () => {
      const back = returnTo.current;
      returnTo.current = null;
      if (back?.isConnected) back.focus();
    };
  }, [active]);
  useLayoutEffect(() => {
    if (step) next.current?.focus();
  }, [step]);

  useEffect(() => {
    if (!active || covered) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      skipGuide();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [active, covered, skipGuide]);

  if (!step) return null;
  const last = currentStep === ONBOARDING_STEPS.length - 1;
  const spot = rect ? spotlightRect(rect, step.margin) : null;
  const at = rect
    ? popoverPosition(rect, sideInDirection(step.side, dir), step.margin, viewport)
    : { top: Math.max(8, viewport.height / 2 - 70), left: Math.max(8, viewport.width / 2 - POPOVER_WIDTH / 2) };

  return (
    <div className="fixed inset-0 z-[60]" data-onboarding-guide={step.target} data-testid="onboarding-guide">
      {/* Any click outside the popover ends the guide. */}
      <div className="absolute inset-0" data-testid="onboarding-backdrop" onClick={skipGuide} />
      {spot ? (
        <div
          data-testid="onboarding-spotlight"
          className="pointer-events-none absolute rounded-[8px] shadow-[0_0_0_9999px_rgba(0,0,0,0.5)] transition-all duration-300 ease-in-out"
          style={{ top: spot.top, left: spot.left, width: spot.width, height: spot.height }}
        />
      ) : (
        <div data-testid="onboarding-dim" className="pointer-events-none absolute inset-0 bg-black/50" />
      )}
      <div
        role="dialog"
        aria-modal="true"
        dir="ltr"
        aria-labelledby="onboarding-title"
        data-testid="onboarding-popover"
        className="absolute w-[320px] rounded-lg border border-border bg-popover p-4 text-popover-foreground shadow-xl transition-all duration-300 ease-in-out"
        style={{ top: at.top, left: at.left }}
      >
        <h2 id="onboarding-title" className="text-sm font-semibold">
          {step.title}
        </h2>
        <p className="mt-1 text-sm text-muted-foreground">{step.text}</p>
        <div className="mt-4 flex items-center justify-between gap-2">
          <label className="flex cursor-pointer items-center gap-2 text-xs text-muted-foreground">
            <input
              type="checkbox"
              data-testid="onboarding-dont-show"
              checked={dontShowAgain}
              onChange={(e) => setDontShowAgain(e.target.checked)}
              className="size-3.5 cursor-pointer accent-qv"
            />
            Don't show again
          </label>
          <div className="flex items-center gap-2">
            {currentStep === 0 ? (
              <Button variant="ghost" size="sm" onClick={skipGuide} data-testid="onboarding-skip">
                Skip
              </Button>
            ) : (
              <Button variant="ghost" size="sm" onClick={prevStep} data-testid="onboarding-back">
                Back
              </Button>
            )}
            <Button ref={next} size="sm" onClick={nextStep} data-testid="onboarding-next">
              {last ? "Done" : "Next"}
            </Button>
          </div>
        </div>
      </div>
    </div>
  );
}
