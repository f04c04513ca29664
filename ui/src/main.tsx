import "./after-first-paint";
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./components/app/AppRoot";
import { chooseScreen } from "./components/app/screen-flow";
import { firstScreenChosen, startUp } from "./components/app/startup";
import { Workbench } from "./components/app/Workbench";
import { createQueryClient } from "./lib/query-client";
import { readWindowState } from "./lib/window-state";
import { useAuthStore } from "./stores/auth-store";
import { useSetupStore } from "./stores/setup-store";
import "./index.css";

// The longest the first render waits for the answers that choose the first screen and for the
// window's state; a hung call gets the interface's loading screen, with its window buttons, then.
const FIRST_SCREEN_WAIT_MS = 300;

const root = document.getElementById("root");
if (root) {
  // Started before the first render, which waits for the screen the answers choose: rendered
  // straight into it, the window is drawn once, not as the loading screen (index.html already
  // shows it) and then again, its title bar's maximize button already in the window's state.
  // The sequence runs for the page's whole life.
  startUp();
  void firstScreenChosen(FIRST_SCREEN_WAIT_MS, [readWindowState()]).then(async () => {
    // A signed-in start renders straight into the workbench too, once its chunk is there.
    const { authState, loading: authLoading } = useAuthStore.getState();
    const { setupComplete } = useSetupStore.getState();
    if (chooseScreen({ setupComplete, authLoading, authState }) === "main") await Workbench.preload().catch(() => {});
    createRoot(root).render(
      <StrictMode>
        <QueryClientProvider client={createQueryClient()}>
          <AppRoot />
        </QueryClientProvider>
      </StrictMode>,
    );
  });
}
