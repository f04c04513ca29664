import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetClaimedCodes, useAuthStore } from "../stores/auth-store";

const initialAuth = useAuthStore.getState();

afterEach(() => {
  cleanup();
  delete window.__ZORVIK__;
  useAuthStore.setState(initialAuth, true);
  resetClaimedCodes();
  window.localStorage.clear();
  document.documentElement.className = "";
});
