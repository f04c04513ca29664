import { create } from "zustand";

type SetupStore = {
  /** Whether the toolchain is set up: null until the start-up check has answered. */
  setupComplete: boolean | null;
  setSetupComplete: (complete: boolean) => void;
};

export const useSetupStore = create<SetupStore>()((set) => ({
  setupComplete: null,
  setSetupComplete: (setupComplete) => set({ setupComplete }),
}));
