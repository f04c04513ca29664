import { Check } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { events } from "../../bindings";
import { Subscriptions } from "../../transport/events";
import { log } from "../../lib/log";
import { notifyUser } from "../../lib/notify";
import { useAuthStore } from "../../stores/auth-store";
import { useProjectStore } from "../../stores/project-store";
import { Backdrop } from "../app/Backdrop";
import { BrandMark } from "../app/BrandMark";
import { Button } from "../ui/button";
import { Spinner } from "../ui/spinner";
import { setupFailureView } from "./setup-failure";
import { stepCounter, stepLabel, TIPS, TOTAL_STEPS } from "./setup-progress";
import { runSetupShared } from "./setup-run";


export const TIP_INTERVAL_MS = 4000;
export const TIP_FADE_MS = 400;
export const COMPLETE_DELAY_MS = 500;

/**
 * Runs the setup and shows its progress. `onComplete` shows the workbench: after a run that
 * succeeded, and from a failed one when there are projects to go back to (a project is made
 * only once the toolchain was complete, so a failed re-run never locks its owner out).
 */
export function SetupScreen({ onComplete }: { onComplete: () => void }) {
  const [counter, setCounter] = useState(1);
  const [label, setLabel] = useState("Preparing workspace");
  const [done, setDone] = useState(false);
  const [error, setError] = useState<ReturnType<typeof setupFailureView> | null>(null);
  const [tip, setTip] = useState(0);
  const [tipVisible, setTipVisible] = useState(true);
  const inFlight = useRef(false);
  const onCompleteRef = useRef(onComplete);
  const mounted = useRef(true);
  const hasProjects = useProjectStore((s) => s.projects.length > 0);

  useEffect(() => {
    onCompleteRef.current = onComplete;
  });

  const run = useCallback(async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setError(null);
    setDone(false);
    setCounter(1);
    let failure: { type?: string; message?: string } | null = null;
    try {
      const result = await runSetupShared();
      if (result.status === "error") failure = result.error;
    } catch (e) {
      failure = { type: "BridgeError", message: e instanceof Error ? e.message : String(e) };
    }
    if (!mounted.current) return;
    if (!failure) {
      setDone(true);
      window.setTimeout(() => {
        if (mounted.current) onCompleteRef.current();
      }, COMPLETE_DELAY_MS);
      return;
    }
    inFlight.current = false;
    console.error("[setup] failed:", failure.type, failure.message ?? "");
    setError(setupFailureView(failure));
    void useProjectStore.getState().loadProjects();
  }, []);

  useEffect(() => {
    mounted.current = true;
    void run();
    return () => {
      mounted.current = false;
    };
  }, [run]);

  useEffect(() => {
    const subscriptions = new Subscriptions();
    subscriptions.add(
      events.onSetupProgress((payload) => {
        const step = payload?.current_step;
        const progress = payload?.progress;
        if (typeof step !== "number") return;
        setCounter(stepCounter(step, typeof progress === "number" ? progress : 0));
        setLabel(stepLabel(step));
      }),
      (e) => log.warn("Failed to listen for setup progress", { error: e }),
    );
    return () => subscriptions.dispose();
  }, []);

  useEffect(() => {
    let swap: number | undefined;
    const timer = window.setInterval(() => {
      setTipVisible(false);
      swap = window.setTimeout(() => {
        setTip((i) => (i + 1) % TIPS.length);
        setTipVisible(true);
      }, TIP_FADE_MS);
    }, TIP_INTERVAL_MS);
    return () => {
      window.clearInterval(timer);
      window.clearTimeout(swap);
    };
  }, []);

  const shown = done ? TOTAL_STEPS : counter;
  // The way back from a setup that keeps failing: to the welcome screen.
  const signOut = async () => {
    const failure = await useAuthStore.getState().signOut();
    if (failure !== null) notifyUser.error("Failed to sign out", failure);
  };

  return (
    <div data-screen="setup" dir="ltr" className="relative flex size-full items-center justify-center overflow-hidden bg-background">
      <Backdrop />
      <div className="relative flex w-full max-w-lg flex-col items-center px-6 text-center">
        <BrandMark className="mb-7 size-14" />
        {error ? (
          <div className="flex w-full flex-col items-center gap-5">
            <div
              role="alert"
              data-cause={error.cause}
              className="w-full rounded-lg border border-destructive/25 bg-destructive/5 px-4 py-3 text-sm break-words text-red-700 dark:text-destructive"
            >
              <p className="font-medium">{error.text}</p>
              <p className="mt-1.5 text-xs opacity-80" data-testid="setup-error-detail">
                {error.detail}
              </p>
            </div>
            <div className="flex gap-2">
              <Button variant="brand" onClick={() => void run()}>
                Retry
              </Button>
              {hasProjects && (
                <Button variant="outline" onClick={() => onCompleteRef.current()}>
                  Back to projects
                </Button>
              )}
              <Button variant="outline" onClick={() => void signOut()}>
                Sign out
              </Button>
            </div>
          </div>
        ) : (
          <>
            <h1 className="text-2xl font-semibold tracking-tight">Setting up your environment</h1>
            <p className="mt-1.5 text-sm text-muted-foreground">This may take a minute</p>

            <div className="mt-9 w-full max-w-xs">
              <div className="flex items-center justify-center gap-2 text-sm font-medium tabular-nums">
                {done ? <Check className="size-4 text-qv-green" aria-hidden="true" /> : <Spinner className="text-qv" />}
                <span data-testid="setup-counter">
                  {shown}/{TOTAL_STEPS}
                </span>
              </div>
              <div className="mt-3 h-1 w-full overflow-hidden rounded-full bg-foreground/10">
                <div
                  className="h-full rounded-full bg-qv transition-[width] duration-500"
                  style={{ width: `${((done ? TOTAL_STEPS : counter - 1) / TOTAL_STEPS) * 100}%` }}
                />
              </div>
              <p data-testid="setup-label" className="mt-3 text-sm text-muted-foreground">
                {done ? "Done" : label}
              </p>
            </div>

            <p
              data-testid="setup-tip"
              className="mt-10 h-5 text-xs text-muted-foreground transition-opacity duration-[400ms]"
              style={{ opacity: tipVisible ? 1 : 0 }}
            >
              {TIPS[tip]}
            </p>
          </>
        )}
      </div>
    </div>
  );
}
