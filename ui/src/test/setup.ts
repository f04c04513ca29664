import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetAuthTracking, useAuthStore } from "../stores/auth-store";

const initialAuth = useAuthStore.getState();

afterEach(() => {
  cleanup();
  delete window.__ZORVIK__;
  useAuthStore.setState(initialAuth, true);
  resetAuthTracking();
  window.localStorage.clear();
  document.documentElement.className = "";
});
