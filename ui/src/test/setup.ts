import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetSetupRun } from "../components/setup/setup-run";
import { resetAuthTracking, useAuthStore } from "../stores/auth-store";

const initialAuth = useAuthStore.getState();

afterEach(() => {
  cleanup();
  delete window.__ZORVIK__;
  useAuthStore.setState(initialAuth, true);
  resetAuthTracking();
  resetSetupRun();
  window.localStorage.clear();
  document.documentElement.className = "";
});
