import { create } from "zustand";
import { commands } from "../bindings";
import { log } from "../lib/log";
import { ONBOARDING_STEPS } from "../lib/onboarding";
import { updatePreferences } from "../lib/preferences";

type OnboardingStore = {
  active: boolean;
  currentStep: number;
  dontShowAgain: boolean;
  startGuide: () => void;
  nextStep: () => void;
  prevStep: () => void;
  skipGuide: () => void;
  completeGuide: () => void;
  setDontShowAgain: (value: boolean) => void;
  loadOnboardingState: () => Promise<boolean>;
};

/** Saved through the shared updater, so a project switch at the same time keeps its field. */
function markCompleted(): void {
  void updatePreferences((p) => ({ ...p, onboarding_completed: true }));
}

export const useOnboardingStore = create<OnboardingStore>()((set, get) => {
  const end = () => {
    const { dontShowAgain } = get();
    set({ active: false, currentStep: 0 });
    if (dontShowAgain) markCompleted();
  };
  return {
    active: false,
    currentStep: 0,
    dontShowAgain: false,
    startGuide: () => set({ active: true, currentStep: 0, dontShowAgain: false }),
    nextStep: () => {
      const { currentStep } = get();
      if (currentStep < ONBOARDING_STEPS.length - 1) set({ currentStep: currentStep + 1 });
      else end();
    },
    prevStep: () => {
      const { currentStep } = get();
      if (currentStep > 0) set({ currentStep: currentStep - 1 });
    },
    skipGuide: end,
    completeGuide: end,
    setDontShowAgain: (dontShowAgain) => set({ dontShowAgain }),
    loadOnboardingState: async () => {
      try {
        const prefs = await commands.loadPreferences();
        return prefs.status === "ok" && prefs.data.onboarding_completed === true;
      } catch (error) {
        log.warn("Failed to load the onboarding state", { error });
        return false;
      }
    },
  };
});
