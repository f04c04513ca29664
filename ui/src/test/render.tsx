import { QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { onTestFinished } from "vitest";
import { createQueryClient } from "../lib/query-client";
import { AppRoot } from "../components/app/AppRoot";
import { startUp } from "../components/app/startup";

export function renderWithQuery(ui: ReactNode) {
  const client = createQueryClient();
  return render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>);
}

/** The app as main.tsx starts it: the start-up sequence, then the root. */
export function renderApp() {
  onTestFinished(startUp());
  return renderWithQuery(<AppRoot />);
}

/** The screen currently shown, by its data-screen marker. */
export function shownScreen(container: HTMLElement): string | null {
  return container.querySelector("[data-screen]")?.getAttribute("data-screen") ?? null;
}
