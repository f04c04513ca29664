import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { TerminalSession } from "../../lib/terminal-session";
import { observeLog } from "../../lib/log";
import { useAuthStore } from "../../stores/auth-store";
import { useProjectStore } from "../../stores/project-store";
import { useSetupStore } from "../../stores/setup-store";
import { installFakeBridge, Rejection, SESSION, type FakeBridge } from "../../test/fake-bridge";
import { installFakeCore, project } from "../../test/projects";
import { renderApp, shownScreen } from "../../test/render";
import { resetSetupRun } from "../setup/setup-run";
import { chooseScreen, type FlowState } from "./screen-flow";

vi.mock("@xterm/xterm", () => import("../../test/fake-xterm"));
vi.mock("@xterm/addon-fit", () => import("../../test/fake-xterm"));
vi.mock("@xterm/addon-web-links", () => import("../../test/fake-xterm"));

function bridgeFor(setup: unknown, session: unknown): FakeBridge {
  const bridge = installFakeBridge()
    .on("check_setup", () => setup)
    .on("auth_get_session", () => session)
    .answer("update_tools", null)
    .answer("cleanup_orphan_projects", [])
    .answer("cleanup_old_recovery_files", 0)
    .answer("load_preferences", { theme: "system", language: null })
    .answer("list_projects", []);
  bridge.hang("run_setup");
  return bridge;
}

describe("screen choice", () => {
  const session = SESSION;
  const cases: Array<[FlowState, string]> = [];
  for (const setupComplete of [null, false, true]) {
    for (const authLoading of [false, true]) {
      for (const authState of [null, session]) {
        let expected: string;
        if (setupComplete === null || authLoading) expected = "loading";
        else if (!authState) expected = "welcome";
        else expected = setupComplete ? "main" : "setup";
        cases.push([{ setupComplete, authLoading, authState }, expected]);
      }
    }
  }
  it.each(cases)("%o shows %s", (state, expected) => {
    expect(chooseScreen(state)).toBe(expected);
  });
});

describe("start-up flow", () => {
  const failed = new Rejection({ type: "IoError", message: "boom" });
  it.each([
    { setup: true, session: SESSION, screen: "main", updates: 1 },
    { setup: false, session: SESSION, screen: "setup", updates: 0 },
    { setup: failed, session: SESSION, screen: "setup", updates: 0 },
    { setup: true, session: null, screen: "welcome", updates: 1 },
    { setup: false, session: null, screen: "welcome", updates: 0 },
    { setup: true, session: new Rejection({ type: "IoError", message: "x" }), screen: "welcome", updates: 1 },
  ])("check_setup $setup with session $session shows $screen", async ({ setup, session, screen: expected, updates }) => {
    const bridge = bridgeFor(setup, session);
    const { container } = renderApp();
    expect(shownScreen(container)).toBe("loading");
    // The frameless window can be moved and closed on every screen.
    expect(screen.getAllByRole("button", { name: "Close window" })).toHaveLength(1);
    await waitFor(() => expect(shownScreen(container)).toBe(expected));
    expect(screen.getAllByRole("button", { name: "Close window" })).toHaveLength(1);
    // The workbench's own buttons only there (its panel toggles only beside a project).
    expect(screen.queryAllByRole("button", { name: "Settings" })).toHaveLength(expected === "main" ? 1 : 0);
    expect(bridge.callsOf("update_tools")).toHaveLength(updates);
    expect(bridge.callsOf("cleanup_orphan_projects")).toHaveLength(1);
    expect(bridge.callsOf("cleanup_old_recovery_files")).toHaveLength(1);
  });

  it("says on the welcome screen why the saved session could not be read, and what to do", async () => {
    bridgeFor(true, new Rejection({ type: "IoError", message: "Failed to parse auth file: missing field `token`" }));
    renderApp();
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Your saved sign-in could not be read. Sign in again.");
  });

  it("stays on loading while the setup check hangs, and the quit dialog still opens", async () => {
    const bridge = bridgeFor(true, SESSION);
    bridge.hang("check_setup");
    const { container } = renderApp();
    await waitFor(() => expect(bridge.listenerCount("confirm-quit")).toBe(1));
    expect(shownScreen(container)).toBe("loading");

    act(() => bridge.fire("confirm-quit"));
    expect(await screen.findByText("Quit Application?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByText("Quit Application?")).toBeNull());
    expect(bridge.callsOf("quit_app")).toHaveLength(0);

    bridge.hang("quit_app");
    act(() => bridge.fire("confirm-quit"));
    fireEvent.click(await screen.findByRole("button", { name: "Quit" }));
    expect(bridge.callsOf("quit_app")).toEqual([{ cmd: "quit_app", args: {} }]);
  });

  it("replaces the main screen with loading during a code exchange and builds it again", async () => {
    const bridge = bridgeFor(true, SESSION);
    const exchange = bridge.hang("auth_exchange_code");
    const { container } = renderApp();
    await waitFor(() => expect(shownScreen(container)).toBe("main"));
    await waitFor(() => expect(bridge.listenerCount("deep-link-received")).toBe(1));

    act(() => bridge.fire("deep-link-received", "zorvik://auth?code=fresh"));
    expect(shownScreen(container)).toBe("loading");
    const next = { ...SESSION, user: { ...SESSION.user, email: "grace@example.com" } };
    await act(async () => exchange.resolve(next));
    await waitFor(() => expect(shownScreen(container)).toBe("main"));
    expect(useAuthStore.getState().authState?.user.email).toBe("grace@example.com");
    // Built anew: the workbench loads the project list again.
    await waitFor(() => expect(bridge.callsOf("list_projects")).toHaveLength(2));
  });

  it("returns to the welcome screen after signing out", async () => {
    const bridge = bridgeFor(true, SESSION).answer("auth_sign_out", null);
    const { container } = renderApp();
    await waitFor(() => expect(shownScreen(container)).toBe("main"));
    await act(() => useAuthStore.getState().signOut());
    await waitFor(() => expect(shownScreen(container)).toBe("welcome"));
    expect(bridge.callsOf("auth_sign_out")).toHaveLength(1);
  });
});

describe("start-up failures", () => {
  it.each([
    { cmd: "update_tools", warning: "Background tool update failed" },
    { cmd: "cleanup_orphan_projects", warning: "Failed to cleanup orphan projects" },
    { cmd: "cleanup_old_recovery_files", warning: "Failed to cleanup old recovery files" },
  ])("logs a failing $cmd as a warning and still reaches the main screen", async ({ cmd, warning }) => {
    const warnings: string[] = [];
    observeLog((r) => {
      if (r.level === "warn") warnings.push(r.message);
    });
    try {
      const bridge = bridgeFor(true, SESSION);
      bridge.fail(cmd, { type: "IoError", message: "denied" });
      const { container } = renderApp();
      await waitFor(() => expect(shownScreen(container)).toBe("main"));
      await waitFor(() => expect(warnings).toContain(warning));
    } finally {
      observeLog(null);
    }
  });
});

describe("a setup run that cannot reach the publishers", () => {
  const offline = new Rejection({ type: "NetworkError", message: "Failed to download https://claude.example/install.sh: Couldn't connect to server" });
  function core(projects: ReturnType<typeof project>[], setup: boolean) {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeCore(projects, { last_active_project_id: projects[0]?.id, onboarding_completed: true })
      .answer("check_setup", setup)
      .answer("auth_get_session", SESSION)
      .answer("update_tools", null)
      .answer("cleanup_orphan_projects", [])
      .answer("cleanup_old_recovery_files", 0)
      .answer("clear_setup", null)
      .on("run_setup", () => offline);
    return bridge;
  }
  const backToProjects = () => screen.queryByRole("button", { name: "Back to projects" });
  /** A new page: the stores as a start finds them. */
  function relaunch() {
    cleanup();
    useAuthStore.setState(useAuthStore.getInitialState(), true);
    useSetupStore.setState(useSetupStore.getInitialState(), true);
    useProjectStore.setState(useProjectStore.getInitialState(), true);
    resetSetupRun();
    return renderApp();
  }

  it("from the missing agent's notice leads back to the projects, at once and at the next start", async () => {
    const bridge = core([project("a", "claude")], true);
    let { container } = renderApp();
    await waitFor(() => expect(document.querySelector('[data-testid="terminal"]')).not.toBeNull());
    const terminal = document.querySelector('[data-testid="terminal"]') as HTMLElement & { session: TerminalSession };
    await waitFor(() => expect(terminal.session.id).not.toBeNull());
    const marker = terminal.session.marker;
    act(() => bridge.fire(`pty-output-${terminal.session.id}`, Array.from(new TextEncoder().encode(`\x1b]7337;agent-stopped;${marker};127;\x07`))));
    fireEvent.click(await screen.findByRole("button", { name: "Run setup again" }));

    await waitFor(() => expect(shownScreen(container)).toBe("setup"));
    expect(bridge.callsOf("clear_setup")).toHaveLength(1);
    expect((await screen.findByRole("alert")).dataset.cause).toBe("offline");
    await waitFor(() => expect(backToProjects()).not.toBeNull());
    fireEvent.click(backToProjects()!);
    await waitFor(() => expect(shownScreen(container)).toBe("main"));
    await waitFor(() => expect(document.querySelector('[data-project-id="a"]')).not.toBeNull());

    // The record is not complete now: the next start shows the setup, which fails the same way.
    bridge.answer("check_setup", false);
    ({ container } = relaunch());
    await waitFor(() => expect(shownScreen(container)).toBe("setup"));
    await waitFor(() => expect(backToProjects()).not.toBeNull());
    fireEvent.click(backToProjects()!);
    await waitFor(() => expect(shownScreen(container)).toBe("main"));
    expect(document.querySelector('[data-project-id="a"]')).not.toBeNull();
  });

  it("offers no way on but Retry and Sign out when there are no projects to go back to", async () => {
    const bridge = core([], false);
    const { container } = renderApp();
    await waitFor(() => expect(shownScreen(container)).toBe("setup"));
    await screen.findByRole("alert");
    await waitFor(() => expect(bridge.callsOf("list_projects")).toHaveLength(1));
    await act(async () => {});
    expect(container.querySelectorAll("[data-screen=setup] button").length).toBe(2);
    expect(backToProjects()).toBeNull();
  });
});
