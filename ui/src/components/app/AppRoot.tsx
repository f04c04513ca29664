import { DirectionProvider } from "@radix-ui/react-direction";
import { useEffect, useRef } from "react";
import { Subscriptions } from "../../transport/events";
import { listenForFullscreenEscape } from "../../actions/fullscreen-escape";
import { usePageDirection } from "../../lib/language";
import { listenForShortcuts } from "../../actions/shortcuts";
import { useAuthStore } from "../../stores/auth-store";
import { useSetupStore } from "../../stores/setup-store";
import { WelcomeScreen } from "../auth/WelcomeScreen";
import { QuitConfirmDialog } from "../quit/QuitConfirmDialog";
import { SetupScreen } from "../setup/SetupScreen";
import { ThemeProvider } from "../theme/ThemeProvider";
import { Toaster } from "../ui/toaster";
import { ErrorBoundary } from "./ErrorBoundary";
import { LoadingScreen } from "./LoadingScreen";
import { WindowFrame } from "./WindowFrame";
import { chooseScreen } from "./screen-flow";
import { preloadWorkbenchAfterPaint, Workbench } from "./Workbench";

/**
 * Shows the screen the session and the toolchain call for, as the start-up sequence (started
 * before the first render) reports them. Its state lives in stores, above the crash screen, so
 * "Try Again" shows the same screen again.
 */
export function AppRoot() {
  const setupComplete = useSetupStore((s) => s.setupComplete);
  const setSetupComplete = useSetupStore((s) => s.setSetupComplete);
  const authState = useAuthStore((s) => s.authState);
  const authLoading = useAuthStore((s) => s.loading);
  // The primitives (menus, scroll areas, lists) follow the page's direction, not their own ltr.
  const dir = usePageDirection();

  const screen = chooseScreen({ setupComplete, authLoading, authState });
  // The window's shortcuts reach the page on every screen; the workbench's own act only there.
  const onWorkbench = useRef(false);
  onWorkbench.current = screen === "main";
  useEffect(() => {
    const subscriptions = new Subscriptions();
    subscriptions.add(listenForShortcuts(() => ({ workbench: onWorkbench.current })));
    const stopEscape = listenForFullscreenEscape();
    return () => {
      stopEscape();
      subscriptions.dispose();
    };
  }, []);
  // Sign-in and setup lead to the workbench: its chunk comes once their screen is drawn.
  const beforeWorkbench = screen === "welcome" || screen === "setup";
  useEffect(() => (beforeWorkbench ? preloadWorkbenchAfterPaint() : undefined), [beforeWorkbench]);
  return (
    <DirectionProvider dir={dir}>
      <ErrorBoundary>
        <ThemeProvider>
          <WindowFrame workbench={screen === "main"}>
            {screen === "loading" && <LoadingScreen />}
            {screen === "welcome" && <WelcomeScreen />}
            {screen === "setup" && <SetupScreen onComplete={() => setSetupComplete(true)} />}
            {screen === "main" && <Workbench />}
          </WindowFrame>
          <Toaster />
        </ThemeProvider>
      </ErrorBoundary>
      {/* Beside every screen, loading and the crash screen included, so that neither a hung
          call nor a crash leaves a window that cannot be closed. */}
      <QuitConfirmDialog />
    </DirectionProvider>
  );
}
