import { create } from "zustand";

export type ViewMode = "terminal" | "chat";

type UiStore = {
  leftSidebarVisible: boolean;
  rightSidebarVisible: boolean;
  preferencesOpen: boolean;
  viewMode: ViewMode;
  toggleLeftSidebar: () => void;
  setLeftSidebarVisible: (visible: boolean) => void;
  toggleRightSidebar: () => void;
  setRightSidebarVisible: (visible: boolean) => void;
  togglePreferences: () => void;
  setPreferencesOpen: (open: boolean) => void;
  setViewMode: (mode: ViewMode) => void;
};

export const useUiStore = create<UiStore>()((set) => ({
  leftSidebarVisible: true,
  rightSidebarVisible: true,
  preferencesOpen: false,
  viewMode: "terminal",
  toggleLeftSidebar: () => set((s) => ({ leftSidebarVisible: !s.leftSidebarVisible })),
  setLeftSidebarVisible: (leftSidebarVisible) => set({ leftSidebarVisible }),
  toggleRightSidebar: () => set((s) => ({ rightSidebarVisible: !s.rightSidebarVisible })),
  setRightSidebarVisible: (rightSidebarVisible) => set({ rightSidebarVisible }),
  togglePreferences: () => set((s) => ({ preferencesOpen: !s.preferencesOpen })),
  setPreferencesOpen: (preferencesOpen) => set({ preferencesOpen }),
  setViewMode: (viewMode) => set({ viewMode }),
}));
