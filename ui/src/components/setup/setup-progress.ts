export const TOTAL_STEPS = 8;

const STEP_LABELS: Record<number, string> = {
  1: "Preparing workspace",
  2: "Installing tools",
  3: "Installing tools",
  4: "Installing extensions",
  5: "Installing extensions",
  6: "Installing tools",
  7: "Installing tools",
  8: "Finalizing setup",
};

export const TIPS = [
  "zorvik runs your entire dev environment in one place",
  "You can use multiple AI agents — ChatGPT, Gemini, and more",
  "Each project gets its own isolated workspace",
  "Your code runs locally, nothing is sent to the cloud",
  "You can preview your app in the built-in browser",
  "zorvik auto-installs all the tools you need",
] as const;

export function stepLabel(step: unknown): string {
  return (typeof step === "number" && STEP_LABELS[step]) || "Setting up";
}

/** The counter shown for a progress event: a finished step already counts the next one. */
export function stepCounter(step: number, progress: number): number {
  return progress >= 1 ? Math.min(step + 1, TOTAL_STEPS) : step;
}
