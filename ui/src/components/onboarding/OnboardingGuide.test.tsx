import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ONBOARDING_STEPS } from "../../lib/onboarding";
import { updatePreferences } from "../../lib/preferences";
import { useOnboardingStore } from "../../stores/onboarding-store";
import { installFakeCore } from "../../test/projects";
import { AlertDialog, AlertDialogCancel, AlertDialogContent, AlertDialogTitle } from "../ui/alert-dialog";
import { Dialog, DialogContent, DialogTitle } from "../ui/dialog";
import { OnboardingGuide } from "./OnboardingGuide";

function Workbench({ without }: { without?: string }) {
  return (
    <>
      {ONBOARDING_STEPS.filter((s) => s.target !== without).map((s) => (
        <div key={s.target} data-onboarding={s.target} />
      ))}
      <OnboardingGuide />
    </>
  );
}

const shown = () => ({
  target: screen.queryByTestId("onboarding-guide")?.getAttribute("data-onboarding-guide") ?? null,
  title: screen.queryByRole("dialog")?.querySelector("h2")?.textContent ?? null,
  back: screen.queryByTestId("onboarding-back") !== null,
  skip: screen.queryByTestId("onboarding-skip") !== null,
  next: screen.queryByTestId("onboarding-next")?.textContent ?? null,
});

const start = () => act(() => useOnboardingStore.getState().startGuide());

describe("the onboarding guide", () => {
  it("steps through the four targets; Back on the second returns to the first, which offers Skip", () => {
    installFakeCore();
    render(<Workbench />);
    start();
    expect(shown()).toEqual({ target: "terminal", title: "AI Terminal", back: false, skip: true, next: "Next" });
    fireEvent.click(screen.getByTestId("onboarding-next"));
    expect(shown()).toMatchObject({ target: "agent-selector", title: "Agent Selector", back: true, skip: false });
    fireEvent.click(screen.getByTestId("onboarding-back"));
    expect(shown()).toMatchObject({ target: "terminal", skip: true, back: false });
    for (let i = 0; i < 3; i++) fireEvent.click(screen.getByTestId("onboarding-next"));
    expect(shown()).toEqual({ target: "project-sidebar", title: "Project Sidebar", back: true, skip: false, next: "Done" });
    expect(screen.getByTestId("onboarding-spotlight")).toBeTruthy();
    fireEvent.click(screen.getByTestId("onboarding-next"));
    expect(shown().target).toBeNull();
    expect(useOnboardingStore.getState()).toMatchObject({ active: false, currentStep: 0 });
  });

  it.each([
    { name: "Escape", end: () => fireEvent.keyDown(window, { key: "Escape" }) },
    { name: "Done", end: () => { for (let i = 1; i < ONBOARDING_STEPS.length; i++) fireEvent.click(screen.getByTestId("onboarding-next")); } },
  ])("takes the focus when it opens and gives it back when it ends by $name", ({ end }) => {
    installFakeCore();
    render(<Workbench />);
    const terminal = document.createElement("textarea");
    document.body.append(terminal);
    terminal.focus();
    start();
    expect(document.activeElement).toBe(screen.getByTestId("onboarding-next"));
    fireEvent.click(screen.getByTestId("onboarding-next"));
    expect(document.activeElement).toBe(screen.getByTestId("onboarding-next"));
    end();
    expect(screen.queryByTestId("onboarding-guide")).toBeNull();
    expect(document.activeElement).toBe(terminal);
    terminal.remove();
  });

  it("finds a target that arrives later, and asks for no frames while the page is still", async () => {
    installFakeCore();
    const frames = vi.spyOn(window, "requestAnimationFrame");
    render(<Workbench without="terminal" />);
    start();
    expect(screen.getByTestId("onboarding-dim")).toBeTruthy();
    const target = document.createElement("div");
    target.setAttribute("data-onboarding", "terminal");
    act(() => void document.body.appendChild(target));
    await waitFor(() => expect(screen.getByTestId("onboarding-spotlight")).toBeTruthy());
    // Settled: the last frame asked for has run and none is asked for again.
    const asked = frames.mock.calls.length;
    await act(() => new Promise((r) => setTimeout(r, 100)));
    expect(frames.mock.calls.length).toBe(asked);
    frames.mockRestore();
    target.remove();
  });

  it("dims the whole window for a step whose target is not on the page", () => {
    installFakeCore();
    render(<Workbench without="agent-selector" />);
    start();
    expect(screen.queryByTestId("onboarding-dim")).toBeNull();
    fireEvent.click(screen.getByTestId("onboarding-next"));
    expect(screen.getByTestId("onboarding-dim")).toBeTruthy();
    expect(screen.queryByTestId("onboarding-spotlight")).toBeNull();
  });

  it.each([
    { name: "Done on the last step", dontShow: true, end: () => [0, 1, 2, 3].forEach(() => fireEvent.click(screen.getByTestId("onboarding-next"))) },
    { name: "Skip", dontShow: true, end: () => fireEvent.click(screen.getByTestId("onboarding-skip")) },
    { name: "a click outside the popover", dontShow: true, end: () => fireEvent.click(screen.getByTestId("onboarding-backdrop")) },
    { name: "Escape", dontShow: true, end: () => fireEvent.keyDown(document.body, { key: "Escape" }) },
    { name: "Done without the box ticked", dontShow: false, end: () => [0, 1, 2, 3].forEach(() => fireEvent.click(screen.getByTestId("onboarding-next"))) },
  ])("ending by $name with the box ticked $dontShow saves that much", async ({ dontShow, end }) => {
    const core = installFakeCore([], { theme: "dark", last_active_project_id: "p1" });
    render(<Workbench />);
    start();
    if (dontShow) fireEvent.click(screen.getByTestId("onboarding-dont-show"));
    end();
    expect(shown().target).toBeNull();
    if (dontShow) {
      await waitFor(() => expect(core.prefs.onboarding_completed).toBe(true));
      expect(core.prefs).toMatchObject({ theme: "dark", last_active_project_id: "p1" });
    } else {
      // Writers run one at a time: once this one is through, a save of the guide would be too.
      await updatePreferences((p) => p);
      expect(core.callsOf("save_preferences")).toHaveLength(1);
      expect(core.prefs.onboarding_completed).toBeUndefined();
    }
  });

  it.each([
    { name: "completed", answer: () => ({ theme: "system", language: null, onboarding_completed: true }), completed: true },
    { name: "not completed", answer: () => ({ theme: "system", language: null }), completed: false },
    { name: "failing", answer: () => { throw new Error("unreadable"); }, completed: false },
  ])("the saved state $name answers $completed", async ({ answer, completed }) => {
    installFakeCore().on("load_preferences", answer);
    expect(await useOnboardingStore.getState().loadOnboardingState()).toBe(completed);
  });

  it.each([
    ["the quit confirmation", (open: boolean, onClose: () => void) => (
      <AlertDialog open={open} onOpenChange={(o) => !o && onClose()}>
        <AlertDialogContent>
          <AlertDialogTitle>Quit Application?</AlertDialogTitle>
          <AlertDialogCancel>Cancel</AlertDialogCancel>
        </AlertDialogContent>
      </AlertDialog>
    )],
    ["the preferences", (open: boolean, onClose: () => void) => (
      <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
        <DialogContent>
          <DialogTitle>Preferences</DialogTitle>
        </DialogContent>
      </Dialog>
    )],
  ] as const)("steps aside while %s is open: not above it, and Escape is the dialog's", (_, dialog) => {
    installFakeCore();
    let closed = 0;
    const { rerender } = render(<><Workbench />{dialog(false, () => (closed += 1))}</>);
    start();
    fireEvent.click(screen.getByTestId("onboarding-next"));
    rerender(<><Workbench />{dialog(true, () => (closed += 1))}</>);
    expect(screen.queryByTestId("onboarding-guide")).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(closed).toBe(1);
    rerender(<><Workbench />{dialog(false, () => (closed += 1))}</>);
    // The guide was not ended: it comes back where it was.
    expect(useOnboardingStore.getState()).toMatchObject({ active: true, currentStep: 1 });
    expect(shown().target).toBe("agent-selector");
  });
});
