import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetSetupRun } from "../components/setup/setup-run";
import { clearCommands } from "../lib/command-registry";
import { resetAuthTracking, useAuthStore } from "../stores/auth-store";
import { useProjectStore } from "../stores/project-store";
import { useUiStore } from "../stores/ui-store";

const initialAuth = useAuthStore.getState();
const initialProjects = useProjectStore.getState();
const initialUi = useUiStore.getState();

afterEach(() => {
  cleanup();
  delete window.__ZORVIK__;
  useAuthStore.setState(initialAuth, true);
  useProjectStore.setState(initialProjects, true);
  useUiStore.setState(initialUi, true);
  clearCommands();
  resetAuthTracking();
  resetSetupRun();
  window.localStorage.clear();
  document.documentElement.className = "";
});
