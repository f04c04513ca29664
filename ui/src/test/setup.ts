import { cleanup } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, vi } from "vitest";
import { resetSetupRun } from "../components/setup/setup-run";
import { preloadDeferred } from "../components/ui/deferred";
import { resetAuthTracking, useAuthStore } from "../stores/auth-store";
import { useSetupStore } from "../stores/setup-store";

const initialAuth = useAuthStore.getState();

// A screen renders as it will once its code has arrived: the test file has imported its modules
// by now, and the deferred parts they name are loaded before any test.
beforeAll(preloadDeferred);

// A test page reaches no server: a screen that shows the preview would otherwise poll
// whatever listens on the fixture's port. A test that needs answers stubs `fetch` itself.
beforeEach(() => {
  vi.stubGlobal("fetch", () => Promise.reject(new TypeError("no network in tests")));
});

afterEach(async () => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__ZORVIK__;
  useAuthStore.setState(initialAuth, true);
  useSetupStore.setState(useSetupStore.getInitialState(), true);
  // Loaded only now: these reach the notices, and a test file's mock of "sonner" must be in
  // place before they load, or they would keep the real one for the whole file.
  const [{ useProjectStore }, { useUiStore }, { clearCommands }, { useOnboardingStore }] = await Promise.all([
    import("../stores/project-store"),
    import("../stores/ui-store"),
    import("../lib/command-registry"),
    import("../stores/onboarding-store"),
  ]);
  useOnboardingStore.setState(useOnboardingStore.getInitialState(), true);
  useProjectStore.setState(useProjectStore.getInitialState(), true);
  useUiStore.setState(useUiStore.getInitialState(), true);
  clearCommands();
  resetAuthTracking();
  resetSetupRun();
  window.localStorage.clear();
  document.documentElement.className = "";
});
